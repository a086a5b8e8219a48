// Windows protection of the vault's data key: DPAPI under the current user, without
// description, entropy or prompt, and never showing any user interface.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <wincrypt.h>

#include <cstdint>

#include <fmt/format.h>

#include "platform/key_protector.hpp"

namespace vorpex::platform {
namespace {

DATA_BLOB blob_of(ByteView data) {
  DATA_BLOB blob{};
  blob.cbData = static_cast<DWORD>(data.size());
  blob.pbData = const_cast<BYTE*>(reinterpret_cast<const BYTE*>(data.data()));
  return blob;
}

class DpapiProtector final : public KeyProtector {
 public:
  std::string_view name() const override { return "dpapi"; }

  Result<Bytes> protect(ByteView key) override {
    DATA_BLOB in = blob_of(key);
    DATA_BLOB out{};
    if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
      const DWORD code = GetLastError();
      return errors::crypto(fmt::format("DPAPI 加密失败（错误码 {}）", static_cast<unsigned long>(code)));
    }
    Bytes wrapped(out.pbData, out.pbData + out.cbData);
    LocalFree(out.pbData);
    return wrapped;
  }

  Result<SecretBytes> unprotect(ByteView wrapped) override {
    DATA_BLOB in = blob_of(wrapped);
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
      const DWORD code = GetLastError();
      return errors::crypto(fmt::format("DPAPI 解密失败（错误码 {}）：该数据可能属于其他 Windows 账户或已被篡改",
                                        static_cast<unsigned long>(code)));
    }
    SecretBytes key(ByteView(reinterpret_cast<const std::uint8_t*>(out.pbData), out.cbData));
    // The system's copy is the clear key too; wipe it before handing the memory back.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return key;
  }
};

}  // namespace

std::unique_ptr<KeyProtector> default_key_protector() { return std::make_unique<DpapiProtector>(); }

// DPAPI is the only protector here, whatever the column says (it was never consulted).
std::unique_ptr<KeyProtector> key_protector_named(std::string_view) { return std::make_unique<DpapiProtector>(); }

}  // namespace vorpex::platform
