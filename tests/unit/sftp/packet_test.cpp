// SFTP packets: requests laid out as the protocol says, the stream split at its length
// prefixes, and every malformed reply refused as an error of its own request without a
// read past its end (the sanitizers watch the reads).
#include "sftp/packet.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "wire.hpp"

namespace vorpex::sftp {
namespace {

using namespace wire;

// Feeds one whole packet to a fresh Framer and decodes the frame it yields, so each case below
// goes through the same framing path as a live stream.
Reply reply(const Bytes& whole_packet) {
  Framer f;
  f.feed(whole_packet);
  auto frame = f.next();
  EXPECT_TRUE(frame);
  auto r = reply_of(std::move(*frame));
  EXPECT_TRUE(r) << r.error().detail;
  return *r;
}

// "ok" or the error text.
template <class T>
std::string outcome(const Result<T>& r) {
  // Folds a Result into one string so that success and each error text can be compared with a
  // single EXPECT_EQ.
  return r ? "ok" : r.error().detail;
}

TEST(SftpPacket, RequestsHaveTheProtocolLayout) {
  // INIT carries the version number directly after its type byte, with no request id.
  EXPECT_EQ(encode_init(), packet(PacketType::init, u32(3)));
  // Each string after the request id is written as its own length-prefixed SSH string, in the
  // order given.
  EXPECT_EQ(encode_strings(PacketType::rename, 7, {"/a", "/b"}), packet(PacketType::rename, cat({u32(7), str("/a"), str("/b")})));
  // Create an empty file that must not exist yet: WRITE | CREAT | EXCL and no attributes.
  EXPECT_EQ(encode_open(9, "/f", open_flag::write | open_flag::create | open_flag::exclusive, {}),
            packet(PacketType::open, cat({u32(9), str("/f"), u32(0x2a), u32(0)})));
  // An offset of 1 << 33 does not fit in 32 bits, so this checks that all eight bytes of the
  // offset are written.
  EXPECT_EQ(encode_read(1, "h", 1ull << 33, 65536), packet(PacketType::read, cat({u32(1), str("h"), u64(1ull << 33), u32(65536)})));
  const Bytes payload{1, 2, 3};
  EXPECT_EQ(encode_write(2, "hh", 5, payload), packet(PacketType::write, cat({u32(2), str("hh"), u64(5), u32(3), payload})));
  // For the 2-byte handle used here, the overhead is the 27 bytes around the payload: 4 for the
  // length, 1 for the type, 4 for the id, 4 + 2 for the handle string, 8 for the offset and 4 for
  // the data length.
  EXPECT_EQ(encode_write(2, "hh", 5, payload).size(), write_overhead(2) + payload.size());
  EXPECT_EQ(encode_extended(4, "limits@openssh.com"), packet(PacketType::extended, cat({u32(4), str("limits@openssh.com")})));

  // Every attribute field is set, so the flags word must announce all of them, and the fields must
  // follow in the order size, owner, permissions, times, extended pairs.
  Attributes a;
  a.size = 10;
  a.owner = {{1000, 100}};
  a.permissions = 0755;
  a.times = {{1, 2}};
  a.extended = {{"x@y", "z"}};
  EXPECT_EQ(encode_mkdir(3, "/d", a),
            packet(PacketType::mkdir, cat({u32(3), str("/d"), u32(0x8000000f), u64(10), u32(1000), u32(100), u32(0755),
                                           u32(1), u32(2), u32(1), str("x@y"), str("z")})));
}

TEST(SftpPacket, FramerSplitsTheStreamHoweverItArrives) {
  // Three replies back to back; the status is small, the data reply is long and the handle reply
  // is short.
  const Bytes stream = cat({status(1, 0), data(2, Bytes(1000, 7)), handle(3, "h")});
  // Pieces of 1 and 3 bytes split even the 4-byte length prefixes; the last size feeds the whole
  // stream at once.
  for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{64}, stream.size()}) {
    SCOPED_TRACE(piece);
    Framer f;
    std::vector<std::uint32_t> ids;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      // The last piece is cut to what remains of the stream, and the inner loop drains every
      // complete frame after each feed.
      f.feed(ByteView(stream).subspan(at, std::min(piece, stream.size() - at)));
      while (auto frame = f.next()) ids.push_back(*frame_request_id(*frame));
    }
    // The ids must come out in stream order, however the bytes were split.
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 2, 3}));
  }
}

TEST(SftpPacket, OversizedPacketFailsItsRequestAndTheStreamStaysInStep) {
  const std::uint32_t huge = kMaxPacketLength + 100;
  // The length field claims huge bytes: 1 type byte, 4 id bytes and huge - 5 filler bytes exactly
  // fill it, so status 43 starts right after.
  Bytes stream = cat({u32(huge), Bytes{static_cast<std::uint8_t>(PacketType::data)}, u32(42), Bytes(huge - 5, 0xee),
                      status(43, 0)});
  Framer f;
  // In pieces, so that part of the oversized packet is dropped as it arrives.
  std::vector<Frame> frames;
  // Pieces of 4096 bytes, far below huge.
  for (std::size_t at = 0; at < stream.size(); at += 4096) {
    f.feed(ByteView(stream).subspan(at, std::min<std::size_t>(4096, stream.size() - at)));
    while (auto frame = f.next()) frames.push_back(std::move(*frame));
  }
  // The oversized packet still yields one frame, carrying only its id, and the following status is
  // found at the right offset.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_TRUE(frames[0].oversized);
  EXPECT_EQ(frame_request_id(frames[0]), 42u);
  // The expected text spells out a byte count, so it must follow any change to kMaxPacketLength.
  EXPECT_EQ(outcome(reply_of(frames[0])), "SFTP 数据包过长（262244 字节）");
  EXPECT_EQ(frame_request_id(frames[1]), 43u);
  EXPECT_EQ(outcome(expect_ok(*reply_of(frames[1]))), "ok");

  // Packets too short to name their request cannot be given to one.
  Framer tiny;
  // A packet of length 0, then one of length 2 holding a type byte and one more byte, fewer than
  // the four an id needs.
  tiny.feed(cat({u32(0), u32(2), Bytes{101, 0}}));
  auto empty = tiny.next();
  auto two = tiny.next();
  ASSERT_TRUE(empty && two);
  // The empty packet has no id, so no request can be failed with it.
  EXPECT_FALSE(frame_request_id(*empty));
  // The 2-byte packet still decodes to an error, the one for a missing request id.
  EXPECT_EQ(outcome(reply_of(*two)), "SFTP 数据包格式错误: 缺少请求编号");
}

TEST(SftpPacket, RepliesDecode) {
  // Two entries: a directory with size and times, and a plain name whose attribute flags are zero.
  auto listed = expect_names(reply(names(5, {name_entry("a-dir", attrs(040755, 4096, 1700000000)),
                                             name_entry("plain", no_attrs())})));
  ASSERT_TRUE(listed && *listed);
  ASSERT_EQ((*listed)->size(), 2u);
  const auto& dir = (**listed)[0];
  EXPECT_EQ(dir.name, "a-dir");
  EXPECT_TRUE(dir.attrs.is_directory());
  EXPECT_EQ(dir.attrs.size, 4096u);
  EXPECT_EQ(dir.attrs.modified(), 1700000000u);
  // An entry with no attribute fields decodes to a default Attributes.
  EXPECT_EQ((**listed)[1].attrs, Attributes{});
  EXPECT_FALSE((**listed)[1].attrs.is_directory());

  // An EOF status where a listing or data was due is a success holding no value: the end of the
  // directory or the file, not an error.
  auto eof = expect_names(reply(status(5, status_code::eof)));
  ASSERT_TRUE(eof);
  EXPECT_FALSE(*eof);
  auto end = expect_data(reply(status(6, status_code::eof)));
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
  const Reply with_data = reply(data(6, Bytes{9, 8}));
  auto bytes = expect_data(with_data);
  ASSERT_TRUE(bytes && *bytes);
  EXPECT_EQ(Bytes((*bytes)->begin(), (*bytes)->end()), (Bytes{9, 8}));
  EXPECT_EQ(expect_handle(reply(handle(1, "H1"))), "H1");

  // subspan(4) skips the length prefix, so decode_version is given the packet from its type byte
  // on.
  auto version = decode_version(ByteView(wire::version(3, {{"limits@openssh.com", "1"}})).subspan(4));
  ASSERT_TRUE(version);
  EXPECT_EQ(version->version, 3u);
  EXPECT_EQ(version->extensions, (std::vector<std::pair<std::string, std::string>>{{"limits@openssh.com", "1"}}));
  // Four u64 values after id 8; the checks below show that the second and fourth map to
  // max_read_length and max_open_handles.
  auto limits = decode_limits(reply(packet(PacketType::extended_reply, cat({u32(8), u64(1), u64(2), u64(3), u64(4)}))));
  ASSERT_TRUE(limits);
  EXPECT_EQ(limits->max_read_length, 2u);
  EXPECT_EQ(limits->max_open_handles, 4u);
}

TEST(SftpPacket, ServerErrorsCarryItsTextOrTheCodesText) {
  // A success status turns into "ok" only through expect_ok.
  EXPECT_EQ(outcome(expect_ok(reply(status(1, 0)))), "ok");
  EXPECT_EQ(outcome(expect_ok(reply(status(1, 3, "Permission denied here")))), "Permission denied here");
  // With an empty message, the code's own text is used; an unrecognised code is named by its
  // number.
  EXPECT_EQ(outcome(expect_ok(reply(status(1, 2)))), "No such file");
  EXPECT_EQ(outcome(expect_ok(reply(status(1, 99)))), "Unknown status 99");
  // A status that ends after its code is still a status.
  EXPECT_EQ(outcome(expect_ok(reply(packet(PacketType::status, cat({u32(1), u32(4)}))))), "Failure");
  // The server's text is carried the same way when a handle or a listing was due.
  EXPECT_EQ(outcome(expect_handle(reply(status(1, 2, "gone")))), "gone");
  EXPECT_EQ(outcome(expect_names(reply(status(1, 4, "bad dir")))), "bad dir");
  // Invalid UTF-8 in the server's text is repaired: it ends up in a JSON reply.
  EXPECT_EQ(outcome(expect_ok(reply(status(1, 4, "caf\xe9")))), "caf\xef\xbf\xbd");
}

TEST(SftpPacket, MalformedRepliesAreErrorsOfTheirRequest) {
  const std::uint8_t name_type = static_cast<std::uint8_t>(PacketType::name);
  struct Case {
    const char* what;
    Bytes packet;
    std::function<std::string(const Reply&)> check;
    std::string expected;
  };
  // Each lambda applies the expectation that the original request would apply to its reply, so a
  // table row names which one to use.
  auto names_of = [](const Reply& r) { return outcome(expect_names(r)); };
  auto data_of = [](const Reply& r) { return outcome(expect_data(r)); };
  auto handle_of = [](const Reply& r) { return outcome(expect_handle(r)); };
  auto attrs_of = [](const Reply& r) { return outcome(expect_attrs(r)); };
  auto ok_of = [](const Reply& r) { return outcome(expect_ok(r)); };
  const Case cases[] = {
      {"name list shorter than its count",
       packet(name_type, cat({u32(1), u32(3), name_entry("a", no_attrs()), u32(100), Bytes(20, 0)})), names_of,
       "SFTP 数据包格式错误: 文件名列表不完整"},
      {"count that cannot fit", packet(name_type, cat({u32(1), u32(0xffffffff), name_entry("a", no_attrs())})), names_of,
       "SFTP 数据包格式错误: 文件名列表不完整"},
      {"file name longer than the packet", packet(name_type, cat({u32(1), u32(1), u32(1000), Bytes(20, 'a')})), names_of,
       "SFTP 数据包格式错误: 文件名列表不完整"},
      {"attributes cut short", packet(name_type, cat({u32(1), u32(1), str("a"), str("a"), u32(0x1), u32(0)})), names_of,
       "SFTP 数据包格式错误: 文件属性不完整"},
      {"extended attribute count that lies",
       packet(name_type, cat({u32(1), u32(1), str("a"), str("a"), u32(0x80000000), u32(1000), str("k"), str("v")})),
       names_of, "SFTP 数据包格式错误: 扩展属性不完整"},
      {"data longer than the packet", packet(PacketType::data, cat({u32(1), u32(70000), Bytes(10, 1)})), data_of,
       "SFTP 数据包格式错误: 数据不完整"},
      {"handle over 256 bytes", handle(1, std::string(257, 'h')), handle_of,
       "SFTP 数据包格式错误: 文件句柄超过 256 字节"},
      {"success where a handle was due", status(1, 0), handle_of,
       "SFTP 数据包格式错误: 应答文件句柄时却返回了成功状态"},
      {"status message cut short", packet(PacketType::status, cat({u32(1), u32(4), u32(50), Bytes(3, 'x')})), ok_of,
       "SFTP 数据包格式错误: 状态消息不完整"},
      {"status without its code", packet(PacketType::status, u32(1)), ok_of, "SFTP 数据包格式错误: 状态不完整"},
      {"unknown reply type", packet(std::uint8_t{150}, u32(1)), ok_of, "意外的 SFTP 应答类型 150"},
      {"data where attributes were due", data(1, Bytes{1}), attrs_of, "意外的 SFTP 应答类型 103"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every malformed packet is still framed and turned into a Reply; only the expectation fails,
    // with the row's text.
    EXPECT_EQ(c.check(reply(c.packet)), c.expected);
  }

  // One extension name with no value after it.
  EXPECT_EQ(outcome(decode_version(ByteView(packet(PacketType::version, cat({u32(3), str("ext")}))).subspan(4))),
            "SFTP 数据包格式错误: 扩展列表不完整");
  // A status packet where the version reply was due.
  EXPECT_EQ(outcome(decode_version(ByteView(status(1, 0)).subspan(4))), "服务器没有回复其 SFTP 协议版本");
  // Only one of the four u64 limits is present.
  EXPECT_EQ(outcome(decode_limits(reply(packet(PacketType::extended_reply, cat({u32(1), u64(1)}))))),
            "SFTP 数据包格式错误: 传输限制不完整");
}

}  // namespace
}  // namespace vorpex::sftp
