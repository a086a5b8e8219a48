// What the editor decides from a path or a file's bytes alone: the content scan, the
// protected pseudo file systems, the highlighting language, and the file's fingerprint.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/bytes.hpp"
#include "sftp/packet.hpp"

namespace vorpex::editor {

inline constexpr std::uint64_t kHardLimitBytes = 8 * 1024 * 1024;
inline constexpr std::uint64_t kSoftLimitBytes = 2 * 1024 * 1024;
inline constexpr std::uint64_t kMaxLines = 200'000;
// Only this much of the start of a file is searched for a zero byte.
inline constexpr std::size_t kBinaryProbeBytes = 8192;

enum class Eol { none, lf, crlf };
std::string_view eol_name(Eol eol);

struct ContentScan {
  std::uint64_t lines = 1;  // LF bytes plus one
  Eol eol = Eol::none;      // majority of CRLF and bare LF; a tie is CRLF
  bool bom = false;
  bool mixed_eol = false;
  bool valid_utf8 = true;
  bool binary = false;  // a zero byte among the first kBinaryProbeBytes
};

ContentScan scan_content(ByteView bytes);
// Well-formed UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
bool is_valid_utf8(ByteView bytes);

// The first component of `path`, leading slashes skipped, is exactly proc, sys or dev.
bool is_protected_path(std::string_view path);

std::string detect_language(std::string_view path);

// The fingerprint that tells whether a file changed since the editor read it.
struct Baseline {
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  std::string sha256;  // 64 lower-case hex digits
  friend bool operator==(const Baseline&, const Baseline&) = default;
};

std::string sha256_hex(ByteView bytes);
// Size and modification time from `attrs` (0 when absent) with the digest of `bytes`.
Baseline make_baseline(const sftp::Attributes& attrs, std::string sha256);

}  // namespace vorpex::editor
