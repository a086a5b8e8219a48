// Spawning with fork/exec (posix_spawn cannot ask for a parent-death signal), stopping a
// process tree found through /proc, and the free-port and readiness helpers.
#include "rig/process.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

extern char** environ;

namespace vorpex::rig {
namespace {

// argv and envp are built before fork: between fork and exec only async-signal-safe calls.
struct ExecImage {
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::vector<char*> argv;
  std::vector<char*> envp;

  // argv and envp hold pointers into this object's own args and env strings, so an ExecImage must
  // not be copied or moved once built. An `extra` entry replaces the inherited variable of the
  // same name: with "HOME=/tmp" in extra, the inherited "HOME=/root" is dropped and "HOME=/tmp" is
  // appended.
  ExecImage(const std::vector<std::string>& a, const std::vector<std::string>& extra) : args(a) {
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view entry(*e);
      // An entry without '=' yields the whole entry as its name, which then matches no "NAME="
      // prefix.
      std::string_view name = entry.substr(0, entry.find('='));
      bool replaced = false;
      for (const auto& x : extra) replaced = replaced || x.starts_with(std::string(name) + "=");
      if (!replaced) env.emplace_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
  }
};

// Runs in the forked child: it clears the blocked-signal mask and restores default handling for
// the listed signals, because both carry over through fork and execve. The parent-death signal is
// set before getppid is checked, so a parent that ended before the prctl call is caught by the
// check and the child exits with 127.
[[noreturn]] void exec_child(const ExecImage& image, pid_t parent, int in_fd, int out_fd) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &dfl, nullptr);
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(127);
  dup2(in_fd, 0);
  dup2(out_fd, 1);
  dup2(out_fd, 2);
  // Closes every inherited descriptor from 3 up, so the child holds only its stdin, stdout and
  // stderr.
  close_range(3, ~0U, 0);
  execve(image.argv[0], image.argv.data(), image.envp.data());
  // Reached only when execve fails; run_command then reports an exit code of 127.
  _exit(127);
}

Expected<pid_t> fork_exec(const ExecImage& image, int in_fd, int out_fd) {
  // execve does no PATH lookup, so a relative or bare program name is refused before forking.
  if (image.args.empty() || !image.args[0].starts_with('/')) {
    return fail("a rig program must be named by its absolute path");
  }
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) return fail(fmt::format("fork failed: {}", std::strerror(errno)));
  if (pid == 0) exec_child(image, parent, in_fd, out_fd);
  return pid;
}

// Reads "pid (comm) state ppid ..." from /proc. The command name can contain spaces or ')', so
// parsing starts after the last ')': "42 (sshd: a) S 1 ..." gives state 'S' and ppid 1. Returns -1
// when the process has gone.
pid_t parent_of(pid_t pid, char* state) {
  // Plain read(2): the process may exit mid-read, which a stream would turn into an exception.
  const int fd = ::open(fmt::format("/proc/{}/stat", pid).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[1024];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0) return -1;
  const std::string text(buf, static_cast<std::size_t>(n));
  auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 1));
  pid_t ppid = -1;
  rest >> *state >> ppid;
  return ppid;
}

bool exists(pid_t pid) {
  char state = 0;
  return parent_of(pid, &state) >= 0;
}

bool alive(pid_t pid) {
  char state = 0;
  // A zombie ('Z') or dead ('X') entry still exists in /proc but counts as not alive.
  return parent_of(pid, &state) >= 0 && state != 'Z' && state != 'X';
}

// Takes one snapshot of every pid→ppid link in /proc, then walks it breadth-first from `root`;
// `found` grows while it is scanned, so it is indexed rather than iterated. Processes whose stat
// could not be read carry ppid -1 and match nothing. The root itself is removed before returning.
std::vector<pid_t> descendants_of(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> links;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return {};
  while (const dirent* entry = ::readdir(proc)) {
    std::string_view name(entry->d_name);
    if (name.find_first_not_of("0123456789") != std::string_view::npos) continue;
    char state = 0;
    pid_t pid = std::stoi(std::string(name));
    links.emplace_back(pid, parent_of(pid, &state));
  }
  ::closedir(proc);
  std::vector<pid_t> found{root};
  for (std::size_t i = 0; i < found.size(); ++i) {
    for (auto [pid, ppid] : links) {
      if (ppid == found[i]) found.push_back(pid);
    }
  }
  found.erase(found.begin());
  return found;
}

}  // namespace

Expected<Process> Process::spawn(const SpawnSpec& spec) {
  static std::once_flag subreaper;
  // Only the first spawn in this process sets the subreaper flag; orphaned descendants are then
  // reparented here, which lets stop reap them.
  std::call_once(subreaper, [] { prctl(PR_SET_CHILD_SUBREAPER, 1); });
  ExecImage image(spec.argv, spec.env);
  int out = ::open(spec.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (out < 0)
    return fail(fmt::format("cannot open {}: {}", spec.log.string(), std::strerror(errno)));
  int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // The child has its own copies of both descriptors after dup2, so the parent closes its copies
  // whether or not the fork succeeded.
  auto pid = fork_exec(image, in, out);
  ::close(in);
  ::close(out);
  if (!pid) return tl::unexpected(pid.error());
  return Process(*pid);
}

// Leaves `other` with pid -1, so its destructor stops nothing.
Process::Process(Process&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    // The process this object already held is stopped before the new one is taken over.
    stop();
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

Process::~Process() {
  stop();
}

bool Process::running() {
  if (pid_ < 0) return false;
  int status = 0;
  // waitpid returns 0 while the child runs; a pid (now reaped) or an error both mark the child
  // gone, and pid_ = -1 makes later calls return false without waiting again.
  if (waitpid(pid_, &status, WNOHANG) == 0) return true;
  pid_ = -1;
  return false;
}

void Process::stop(std::chrono::milliseconds grace) {
  if (!running()) return;
  // The tree is captured once, before any signal, and the root is added last.
  auto tree = descendants_of(pid_);
  tree.push_back(pid_);
  for (pid_t pid : tree) kill(pid, SIGTERM);
  // Descendants whose parent ends first are handed to this process (a child subreaper);
  // reaping them here keeps them from lingering as zombies under an init that never reaps.
  auto reap = [&] {
    bool left = false;
    for (pid_t pid : tree) {
      // This reaps zombies of the root and of reparented orphans; for other pids waitpid simply
      // fails.
      waitpid(pid, nullptr, WNOHANG);
      left = left || alive(pid);
    }
    return left;
  };
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (reap() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  for (pid_t pid : tree) {
    if (alive(pid)) kill(pid, SIGKILL);
  }
  // Blocks until the root is reaped, which makes sure it is not left as a zombie.
  waitpid(pid_, nullptr, 0);
  const auto settle = std::chrono::steady_clock::now() + 1s;
  // Waits up to a second for every pid in the tree to disappear from /proc, reaping again as
  // orphans reach this process.
  while (std::ranges::any_of(tree, exists) && std::chrono::steady_clock::now() < settle) {
    reap();
    std::this_thread::sleep_for(5ms);
  }
  pid_ = -1;
}

Expected<CommandResult> run_command(const std::vector<std::string>& argv,
                                    const std::vector<std::string>& env, std::string_view input) {
  ExecImage image(argv, env);
  int in[2];
  int out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return fail(fmt::format("pipe failed: {}", std::strerror(errno)));
  if (pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return fail(fmt::format("pipe failed: {}", std::strerror(errno)));
  }
  // Both pipes are close-on-exec, so the child keeps only its dup2 copies on stdin and
  // stdout/stderr.
  auto pid = fork_exec(image, in[0], out[1]);
  ::close(in[0]);
  ::close(out[1]);
  // The inputs are a line or two, far below the pipe's capacity, so writing them all
  // before reading cannot deadlock.
  if (pid) {
    for (std::size_t done = 0; done < input.size();) {
      ssize_t n = ::write(in[1], input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  }
  ::close(in[1]);
  CommandResult result;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    result.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  if (!pid) return tl::unexpected(pid.error());
  int status = 0;
  while (waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Any death by a signal is reported as -1.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

Expected<std::string> run_checked(const std::vector<std::string>& argv,
                                  const std::vector<std::string>& env, std::string_view input) {
  auto result = run_command(argv, env, input);
  if (!result) return tl::unexpected(result.error());
  if (result->exit_code != 0) {
    return fail(
        fmt::format("{} exited with {}: {}", argv.at(0), result->exit_code, result->output));
  }
  return std::move(result->output);
}

Expected<std::uint16_t> free_port() {
  // Binding to port 0 makes the kernel choose a free port, which getsockname then reads back; the
  // port is released again when the socket closes.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(fmt::format("socket failed: {}", std::strerror(errno)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  // errno is saved before close, which could overwrite it.
  int error = errno;
  ::close(fd);
  if (!ok) return fail(fmt::format("cannot pick a free port: {}", std::strerror(error)));
  return ntohs(addr.sin_port);
}

bool port_can_listen(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 128) == 0;
  ::close(fd);
  return ok;
}

bool port_accepts(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  // A blocking connect succeeds only when something listens on the port.
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

Status wait_until(Process& process, const std::function<bool()>& ready,
                  std::chrono::milliseconds timeout, std::string_view what,
                  const std::filesystem::path& log) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Readiness is checked before the exit test, so a process that became ready still succeeds.
    if (ready()) return {};
    if (!process.running()) {
      return fail(fmt::format("{} exited before it was ready; its log ends with:\n{}", what,
                              log_tail(log)));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail(fmt::format("{} was not ready after {} ms; its log ends with:\n{}", what,
                              timeout.count(), log_tail(log)));
    }
    std::this_thread::sleep_for(10ms);
  }
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields an empty string.
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::string log_tail(const std::filesystem::path& path, std::size_t bytes) {
  auto text = read_text(path);
  // Keeps the last `bytes` bytes: a 5000-byte log with the default 2000 is returned from offset
  // 3000.
  return text.size() > bytes ? text.substr(text.size() - bytes) : text;
}

}  // namespace vorpex::rig
