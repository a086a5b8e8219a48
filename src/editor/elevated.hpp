// The privileged save: the atomic write script run through sudo on an exec channel of the
// session's connection. The password, when there is one, goes to sudo's standard input
// once and is wiped right after; it never reaches the command line or a log line.
#pragma once

#include <memory>
#include <optional>

#include "core/bytes.hpp"
#include "core/task.hpp"
#include "editor/save.hpp"
#include "ssh/connection.hpp"

namespace vorpex::editor {

inline constexpr auto kHandshakeLimit = std::chrono::seconds(10);
inline constexpr auto kScriptLimit = std::chrono::seconds(60);

struct Elevation {
  bool with_password = false;
  // With a password: the password followed by one LF, exactly the bytes sudo reads. Wiped
  // as soon as they were written.
  SecretBytes password_line;
};

// Runs the script against `current` (the common checks' result) with `expected` as the
// size and mtime the server must still show unless `force`. The STAT after success goes
// through `client`.
Task<SaveOutcome> save_elevated(std::shared_ptr<ssh::Connection> connection, std::shared_ptr<sftp::Client> client,
                                const CurrentFile& current, const Baseline& expected, bool force,
                                Elevation& elevation, ByteView body);

}  // namespace vorpex::editor
