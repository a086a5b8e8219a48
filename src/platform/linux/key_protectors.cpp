// Which protector keeps the vault's data key on Linux: the desktop's Secret Service when
// it can be used without a prompt, else the key file; VORPEX_KEY_STORE=keyfile keeps
// (or moves) the key in the key file.
#include <cstdlib>

#include "core/log.hpp"
#include "platform/linux/secret_service.hpp"

namespace vorpex::platform {

std::unique_ptr<KeyProtector> default_key_protector() {
  const char* choice = std::getenv("VORPEX_KEY_STORE");
  if (choice && std::string_view(choice) == kKeyfileProtector) return make_keyfile_protector();
  if (auto usable = secret_service_usable(); !usable) {
    log::debug("vorpex::platform", "不使用 Secret Service 保存保险库密钥: {}", usable.error());
    return make_keyfile_protector();
  }
  return make_secret_service_protector();
}

std::unique_ptr<KeyProtector> key_protector_named(std::string_view name) {
  if (name == kKeyfileProtector) return make_keyfile_protector();
  if (name == kSecretServiceProtector) return make_secret_service_protector();
  return nullptr;
}

}  // namespace vorpex::platform
