// Private keys for public-key authentication: read from the host's key file and decoded
// (OpenSSH or PEM format, optionally encrypted) before a connection attempt starts.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <libssh/libssh.h>

#include "core/error.hpp"

namespace vorpex::ssh {

// Shared by a session's parameters and the copies its reconnection attempts keep; libssh
// only reads the key when signing, so one decoded key serves several connections.
using PrivateKey = std::shared_ptr<ssh_key_struct>;

// Decodes key text. Fails with the authentication error "加载私钥失败: {}".
Result<PrivateKey> decode_private_key(std::string_view text, const std::optional<std::string>& passphrase);

// Reads the whole file at `path` as text and decodes it; a read failure is the same
// authentication error with the system's text.
Result<PrivateKey> load_private_key(const std::string& path, const std::optional<std::string>& passphrase);

}  // namespace vorpex::ssh
