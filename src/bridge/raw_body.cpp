// Reading the metadata header of the raw-body form.
#include "bridge/raw_body.hpp"

#include <algorithm>

#include <openssl/crypto.h>

#include "core/base64.hpp"
#include "core/strings.hpp"

namespace vorpex::bridge {
namespace {

bool visible_text(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || (c > 0x20 && c < 0x7F); });
}

bool is_json_content(std::string_view type) {
  const auto semi = type.find(';');
  auto base = std::string(type.substr(0, semi));
  std::transform(base.begin(), base.end(), base.begin(), [](unsigned char c) { return std::tolower(c); });
  while (!base.empty() && base.back() == ' ') base.pop_back();
  return base == "application/json";
}

}  // namespace

Result<json::object> read_meta(const RawRequest* raw) {
  if (raw == nullptr || !raw->meta_header) return errors::parameter("缺少 x-vorpex-meta 请求头");
  const std::string& header = *raw->meta_header;
  if (!visible_text(header)) return errors::parameter("x-vorpex-meta 请求头不是合法文本");
  auto decoded = base64::decode(text::trim(header));
  if (!decoded) return errors::parameter("请求元数据 base64 解码失败: " + decoded.error());
  boost::system::error_code ec;
  json::value v = json::parse(as_text(*decoded), ec);
  // The metadata may carry the sudo password of an elevated save; the parsed object is the
  // copy the command takes it from and wipes, so this one goes at once.
  OPENSSL_cleanse(decoded->data(), decoded->size());
  if (ec) return errors::parameter("请求元数据解析失败: " + ec.message());
  if (!v.is_object()) return errors::parameter("请求元数据解析失败: expected a JSON object");
  if (is_json_content(raw->content_type)) return errors::parameter("文件内容必须以二进制 body 传递");
  return std::move(v.get_object());
}

}  // namespace vorpex::bridge
