// The two protectors of Linux and the check that picks between them.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "platform/key_protector.hpp"

namespace vorpex::platform {

inline constexpr std::string_view kKeyfileProtector = "keyfile";
inline constexpr std::string_view kSecretServiceProtector = "secret-service";

std::unique_ptr<KeyProtector> make_keyfile_protector();
std::unique_ptr<KeyProtector> make_secret_service_protector();

// Whether the Secret Service runs on the session bus and can give a key without a
// prompt (one is stored already, or the default collection is unlocked); else why not.
tl::expected<void, std::string> secret_service_usable();

}  // namespace vorpex::platform
