// editor_open's steps after the session's client was found.
#include "editor/open.hpp"

#include <fmt/format.h>

#include "editor/remote_io.hpp"

namespace vorpex::editor {
namespace {

// The refusal a scan leads to, in the order that decides which message a file gets.
Status check_scan(const ContentScan& scan) {
  // The order decides the message: a binary file that is also invalid UTF-8 gets the binary
  // refusal, and the line count is checked only for valid UTF-8 text.
  if (scan.binary) return errors::parameter("检测到二进制内容，该文件不支持在线编辑");
  if (!scan.valid_utf8)
    return errors::parameter("文件不是 UTF-8 编码。为避免把配置写成乱码，首版不猜测编码，请下载后使用本地编辑器处理");
  if (scan.lines > kMaxLines)
    return errors::parameter(fmt::format("文件共 {} 行，超过 {} 行上限，打开会明显卡顿", scan.lines, kMaxLines));
  return {};
}

// Gives at most one warning, and mixed line endings win over size.
std::optional<std::string> warning_for(const ContentScan& scan, std::size_t bytes) {
  if (scan.mixed_eol) return "文件混用了 CRLF 与 LF，保存时按多数换行符还原";
  if (bytes > kSoftLimitBytes) return "文件较大，已进入简化模式：关闭语法高亮与实时搜索";
  return std::nullopt;
}

EditorFile build_file(std::string path, const sftp::Attributes& attrs, Bytes bytes, const ContentScan& scan) {
  EditorFile file;
  file.eol = scan.eol;
  file.bom = scan.bom;
  file.mixed_eol = scan.mixed_eol;
  file.language = detect_language(path);
  // Any write bit in 0222 (owner, group or other) makes the file editable, for example 0644 & 0222
  // = 0200; 0444 gives read-only, as do absent permissions.
  file.read_only = !attrs.permissions || (*attrs.permissions & 0222) == 0;
  file.mode = attrs.permissions.value_or(0);
  if (attrs.owner) {
    file.uid = attrs.owner->first;
    file.gid = attrs.owner->second;
  }
  // The baseline hashes the bytes actually read, so a later save compares against what the editor
  // shows.
  file.baseline = make_baseline(attrs, sha256_hex(bytes));
  file.soft_limit_mode = bytes.size() > kSoftLimitBytes;
  file.warning = warning_for(scan, bytes.size());
  // path and bytes are moved last because the lines above still read them.
  file.path = std::move(path);
  file.content = std::move(bytes);
  return file;
}

}  // namespace

Status check_open_path(std::string_view path) {
  if (is_protected_path(path)) return errors::parameter("不允许编辑 /proc、/sys、/dev 下的文件");
  return {};
}

AppError hard_limit_error(std::string_view path, bool advice) {
  return AppError{AppError::Kind::parameter,
                  fmt::format("文件 {} 超过 {:.1f} MiB 硬上限{}", path, kHardLimitBytes / (1024.0 * 1024.0),
                              advice ? "，请下载后使用本地编辑器处理" : "")};
}

Task<EditorFile> open_remote_file(std::shared_ptr<sftp::Client> client, std::string path) {
  // The link is resolved first, so the protected-path check and STAT see the real target.
  auto canonical = co_await client->realpath(std::move(path));
  if (!canonical) co_return tl::unexpected(transfer_step("解析远端路径失败: {}", canonical.error()));
  if (is_protected_path(*canonical)) co_return errors::parameter("该路径指向受保护的伪文件系统，不支持编辑");
  auto attrs = co_await client->stat(*canonical);
  if (!attrs) co_return tl::unexpected(transfer_step("读取远端文件属性失败: {}", attrs.error()));
  if (attrs->is_directory()) co_return errors::parameter("目标路径是目录，不是文件");
  // A missing size counts as 0 here; the bounded read below still enforces the limit.
  if (attrs->size.value_or(0) > kHardLimitBytes) co_return tl::unexpected(hard_limit_error(*canonical, true));
  auto bytes = co_await read_remote(client, *canonical, kHardLimitBytes);
  if (!bytes) co_return tl::unexpected(transfer_step("读取远端文件失败: {}", bytes.error()));
  // The read stops once it passes the limit, so a file that grew after STAT is caught here,
  // without the advice text.
  if (bytes->size() > kHardLimitBytes) co_return tl::unexpected(hard_limit_error(*canonical, false));
  const auto scan = scan_content(*bytes);
  // check_scan returns a Status; its error becomes this task's error.
  if (auto refused = check_scan(scan); !refused) co_return tl::unexpected(std::move(refused.error()));
  co_return build_file(std::move(*canonical), *attrs, std::move(*bytes), scan);
}

}  // namespace vorpex::editor
