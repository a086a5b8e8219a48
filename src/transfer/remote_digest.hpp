// The SHA-256 of a remote file's first bytes, computed on the server, so that a part file
// can be checked without reading it back over the link: by the SFTP server's
// "check-file-name" extension where it offers one, else by an exec channel.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/task.hpp"
#include "sftp/client.hpp"
#include "ssh/connection.hpp"

namespace vorpex::transfer {

// How long the server may take to hash: a few gigabytes' worth at disk speed.
inline constexpr auto kRemoteDigestLimit = std::chrono::seconds(60);

// The digest in lower-case hex. The exec runs "head -c LENGTH -- 'PATH' | sha256sum", the
// path as data in single quotes, over `connection` (none: no exec). Fails when neither way
// answers: no extension and no exec, the tools missing, other output, or no answer within
// kRemoteDigestLimit.
Task<std::string> remote_prefix_sha256(std::shared_ptr<sftp::Client> client,
                                       std::shared_ptr<ssh::Connection> connection, std::string path,
                                       std::uint64_t length);

// The command line run for it.
std::string prefix_digest_command(std::string_view path, std::uint64_t length);

}  // namespace vorpex::transfer
