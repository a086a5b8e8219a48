// Child processes of the rig: servers that run until stopped, with their output in a log
// file, and short commands (ssh-keygen, useradd) run to completion.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "rig/common.hpp"

namespace vorpex::rig {

using namespace std::chrono_literals;

struct SpawnSpec {
  std::vector<std::string> argv;  // argv[0] is the program's absolute path
  std::vector<std::string> env;   // "NAME=value" entries laid over the rig's own environment
  std::filesystem::path log;      // receives standard output and error, appended
};

// A running server. Stopping ends the whole process tree it grew (sshd's per-connection
// children and their shells too), so no session outlives the server in a test; the first
// spawn makes this process a child subreaper so that it can reap the orphans. The child
// also gets SIGTERM when the thread that started it ends, so a crashed test leaves nothing.
class Process {
 public:
  static Expected<Process> spawn(const SpawnSpec& spec);

  Process() = default;
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  pid_t pid() const { return pid_; }
  // Reaps the child when it has exited.
  bool running();
  // SIGTERM to the tree, SIGKILL to what is left after `grace`, then reaps.
  void stop(std::chrono::milliseconds grace = 2s);

 private:
  explicit Process(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
};

struct CommandResult {
  int exit_code = -1;  // -1 when the command was ended by a signal
  std::string output;  // standard output and error together
};

Expected<CommandResult> run_command(const std::vector<std::string>& argv,
                                    const std::vector<std::string>& env = {},
                                    std::string_view input = {});
// Like run_command, but a non-zero exit is an error carrying the command's output.
Expected<std::string> run_checked(const std::vector<std::string>& argv,
                                  const std::vector<std::string>& env = {},
                                  std::string_view input = {});

// A port on 127.0.0.1 that was free a moment ago; launchers retry when they lose the race.
Expected<std::uint16_t> free_port();
bool port_accepts(std::uint16_t port);
// Whether a listener could take 127.0.0.1:port now (as a forward's would, address reuse on).
bool port_can_listen(std::uint16_t port);

// Polls `ready` until it holds, the process exits or `timeout` passes; the error names
// `what` and quotes the end of `log`.
Status wait_until(Process& process, const std::function<bool()>& ready,
                  std::chrono::milliseconds timeout, std::string_view what,
                  const std::filesystem::path& log);

std::string read_text(const std::filesystem::path& path);
std::string log_tail(const std::filesystem::path& path, std::size_t bytes = 2000);

}  // namespace vorpex::rig
