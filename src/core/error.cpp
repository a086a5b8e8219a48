// Display texts of the error kinds.
#include "core/error.hpp"

namespace vorpex {

// A kind's prefix is joined to the detail: not_found with "host 7" gives "未找到: host 7". The
// cancelled kind returns its fixed text and ignores the detail.
std::string AppError::display() const {
  const char* prefix = "";
  switch (kind) {
    case Kind::database: prefix = "数据库错误: "; break;
    case Kind::crypto: prefix = "加密错误: "; break;
    case Kind::connection: prefix = "连接错误: "; break;
    case Kind::authentication: prefix = "认证失败: "; break;
    case Kind::host_key: prefix = "主机密钥校验失败: "; break;
    case Kind::transfer: prefix = "文件传输错误: "; break;
    case Kind::parameter: prefix = "参数错误: "; break;
    case Kind::not_found: prefix = "未找到: "; break;
    case Kind::cancelled: return "操作被取消";
    case Kind::internal: prefix = "内部错误: "; break;
  }
  return prefix + detail;
}

}  // namespace vorpex
