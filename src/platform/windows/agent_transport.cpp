// The agent on Windows: the OpenSSH agent's named pipe; when that service is not running,
// Pageant through its per-user named pipe, else through its window-message interface.
// Every wait ends at the caller's deadline; pipe waits also end at interrupt().
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define SECURITY_WIN32
#include <windows.h>
#include <aclapi.h>
#include <dpapi.h>
#include <sddl.h>
#include <security.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/crypto.hpp"
#include "platform/agent_transport.hpp"
#include "platform/windows/wide_text.hpp"

namespace vorpex::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kOpenSshPipe[] = R"(\\.\pipe\openssh-ssh-agent)";
// The OpenSSH agent refuses longer messages, so a longer reply is not an agent's and must
// not size an allocation.
constexpr std::uint32_t kMaxReply = 256 * 1024;
// How long to wait before trying a pipe again whose every instance is busy with a client.
constexpr DWORD kBusyRetryMs = 50;
// Pageant's window interface: the request and then the reply pass through a shared-memory
// block of this size, and this value in COPYDATASTRUCT::dwData marks an agent request.
constexpr DWORD kPageantBlock = 8192;
constexpr ULONG_PTR kPageantCopyDataId = 0x804e50ba;

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

std::string error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::string text = n > 0 ? utf8_of(std::wstring_view(buffer, n)) : std::string();
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text.empty() ? fmt::format("error {}", static_cast<unsigned long>(code)) : text;
}

tl::unexpected<AppError> timed_out() { return errors::connection("代理没有及时回应"); }
tl::unexpected<AppError> cancelled() { return errors::connection("代理请求已取消"); }

DWORD millis_left(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<DWORD>(std::min<std::int64_t>(ms, 24 * 3600 * 1000));
}

Bytes framed(ByteView body) {
  Bytes frame;
  frame.reserve(4 + body.size());
  const auto size = static_cast<std::uint32_t>(body.size());
  for (int shift : {24, 16, 8, 0}) frame.push_back(static_cast<std::uint8_t>(size >> shift));
  frame.insert(frame.end(), body.begin(), body.end());
  return frame;
}

std::uint32_t read_u32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

// The user this process runs as, whose SID Pageant's pipe and shared memory must carry.
class UserSid {
 public:
  static std::optional<UserSid> current() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return std::nullopt;
    Handle token(raw);
    DWORD size = 0;
    GetTokenInformation(raw, TokenUser, nullptr, 0, &size);
    if (size == 0) return std::nullopt;
    UserSid user;
    user.buffer_.resize(size);
    if (!GetTokenInformation(raw, TokenUser, user.buffer_.data(), size, &size)) return std::nullopt;
    return user;
  }
  PSID sid() const { return reinterpret_cast<const TOKEN_USER*>(buffer_.data())->User.Sid; }

 private:
  std::vector<std::uint8_t> buffer_;
};

// Another user of the machine could create a pipe under our Pageant's name first; only a
// pipe owned by ourselves is Pageant's.
bool owned_by(HANDLE object, const UserSid& user) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                      &descriptor) != ERROR_SUCCESS)
    return false;
  const bool same = owner != nullptr && EqualSid(owner, user.sid());
  LocalFree(descriptor);
  return same;
}

// Pageant names its pipe after the user and a digest of "Pageant" encrypted with the
// per-user memory key, so the name is the same in every process of that user and nobody
// else can compute it.
std::optional<std::string> pageant_pipe_name() {
  std::string user;
  ULONG size = 0;
  GetUserNameExA(NameUserPrincipal, nullptr, &size);
  if (size > 0) {
    user.resize(size);
    if (GetUserNameExA(NameUserPrincipal, user.data(), &size)) {
      user.resize(size);
      user = user.substr(0, user.find('@'));
    } else {
      user.clear();
    }
  }
  if (user.empty()) {
    DWORD length = 256;
    user.resize(length);
    if (!GetUserNameA(user.data(), &length) || length == 0) return std::nullopt;
    user.resize(length - 1);  // the count includes the terminating NUL
  }

  constexpr std::string_view kRealName = "Pageant";
  const DWORD blocks = (static_cast<DWORD>(kRealName.size()) + 1 + CRYPTPROTECTMEMORY_BLOCK_SIZE - 1) /
                       CRYPTPROTECTMEMORY_BLOCK_SIZE;
  std::vector<std::uint8_t> secret(blocks * CRYPTPROTECTMEMORY_BLOCK_SIZE, 0);
  std::memcpy(secret.data(), kRealName.data(), kRealName.size());
  if (!CryptProtectMemory(secret.data(), static_cast<DWORD>(secret.size()), CRYPTPROTECTMEMORY_CROSS_PROCESS))
    return std::nullopt;
  Bytes hashed;
  const auto length = static_cast<std::uint32_t>(secret.size());
  for (int shift : {24, 16, 8, 0}) hashed.push_back(static_cast<std::uint8_t>(length >> shift));
  hashed.insert(hashed.end(), secret.begin(), secret.end());
  return fmt::format(R"(\\.\pipe\pageant.{}.{})", user, crypto::hex(crypto::sha256(hashed)));
}

class PipeConnection final : public AgentConnection {
 public:
  PipeConnection(Handle pipe, Handle io_done, Handle cancel)
      : pipe_(std::move(pipe)), io_done_(std::move(io_done)), cancel_(std::move(cancel)) {}

  Result<Bytes> exchange(ByteView request, Clock::time_point deadline) override {
    if (broken_) return errors::connection("与代理的连接已不可用");
    auto reply = transact(request, deadline);
    if (!reply) broken_ = true;
    return reply;
  }

  // A manual-reset event: once set it stays set, so an interrupt that comes before the
  // wait still ends it.
  void interrupt() override { SetEvent(cancel_.get()); }

 private:
  Result<Bytes> transact(ByteView request, Clock::time_point deadline) {
    if (Clock::now() >= deadline) return timed_out();
    Bytes frame = framed(request);
    if (auto sent = transfer_all(true, frame.data(), frame.size(), deadline); !sent) return tl::unexpected(sent.error());
    std::uint8_t header[4];
    if (auto got = transfer_all(false, header, sizeof header, deadline); !got) return tl::unexpected(got.error());
    const std::uint32_t length = read_u32(header);
    if (length == 0) return errors::connection("代理返回了空应答");
    if (length > kMaxReply) return errors::connection(fmt::format("代理声称应答长度为 {} 字节", length));
    Bytes body(length);
    if (auto got = transfer_all(false, body.data(), body.size(), deadline); !got) return tl::unexpected(got.error());
    return body;
  }

  Status transfer_all(bool write, std::uint8_t* data, std::size_t size, Clock::time_point deadline) {
    while (size > 0) {
      auto done = transfer(write, data, static_cast<DWORD>(size), deadline);
      if (!done) return tl::unexpected(done.error());
      data += *done;
      size -= *done;
    }
    return {};
  }

  // One overlapped read or write, waited for together with interrupt() and the deadline.
  // A wait that gives up cancels the operation and waits for the cancellation to land, since
  // the OVERLAPPED it uses lives on this stack.
  Result<DWORD> transfer(bool write, std::uint8_t* data, DWORD size, Clock::time_point deadline) {
    if (WaitForSingleObject(cancel_.get(), 0) == WAIT_OBJECT_0) return cancelled();
    OVERLAPPED overlapped{};
    overlapped.hEvent = io_done_.get();
    ResetEvent(io_done_.get());
    const BOOL started = write ? WriteFile(pipe_.get(), data, size, nullptr, &overlapped)
                               : ReadFile(pipe_.get(), data, size, nullptr, &overlapped);
    const DWORD start_error = started ? ERROR_SUCCESS : GetLastError();
    if (start_error != ERROR_SUCCESS && start_error != ERROR_IO_PENDING && start_error != ERROR_MORE_DATA)
      return failed(start_error, write);
    if (start_error == ERROR_IO_PENDING) {
      HANDLE waits[2] = {io_done_.get(), cancel_.get()};
      const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, millis_left(deadline));
      if (woke != WAIT_OBJECT_0) {
        const DWORD wait_error = GetLastError();
        CancelIoEx(pipe_.get(), &overlapped);
        DWORD ignored = 0;
        GetOverlappedResult(pipe_.get(), &overlapped, &ignored, TRUE);
        if (woke == WAIT_OBJECT_0 + 1) return cancelled();
        if (woke == WAIT_TIMEOUT) return timed_out();
        return errors::connection(fmt::format("无法等待代理: {}", error_text(wait_error)));
      }
    }
    DWORD done = 0;
    // A message-mode pipe reports the rest of a longer message as ERROR_MORE_DATA; the
    // next read takes it.
    if (!GetOverlappedResult(pipe_.get(), &overlapped, &done, FALSE) && GetLastError() != ERROR_MORE_DATA)
      return failed(GetLastError(), write);
    if (done == 0) return errors::connection("代理关闭了连接");
    return done;
  }

  static tl::unexpected<AppError> failed(DWORD code, bool write) {
    if (code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED || code == ERROR_NO_DATA)
      return errors::connection("代理关闭了连接");
    return errors::connection(
        fmt::format("无法{}代理: {}", write ? "写入" : "读取", error_text(code)));
  }

  Handle pipe_;
  Handle io_done_;
  Handle cancel_;
  bool broken_ = false;
};

// Opens a pipe client end. nullopt when no such pipe exists (or it cannot be opened for a
// reason other than being busy), so that the next kind of agent is tried.
Result<std::optional<Handle>> open_pipe(const std::string& name, Clock::time_point deadline) {
  for (;;) {
    if (Clock::now() >= deadline) return timed_out();
    // Identification level only: the agent may learn who we are but never act as us.
    HANDLE pipe = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) return std::optional<Handle>(Handle(pipe));
    if (GetLastError() != ERROR_PIPE_BUSY) return std::optional<Handle>();
    Sleep(std::min(kBusyRetryMs, millis_left(deadline)));
  }
}

Result<std::unique_ptr<AgentConnection>> pipe_connection(Handle pipe) {
  Handle io_done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Handle cancel(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!io_done || !cancel) return errors::connection(fmt::format("无法创建事件: {}", error_text(GetLastError())));
  return std::make_unique<PipeConnection>(std::move(pipe), std::move(io_done), std::move(cancel));
}

// Pageant's window interface: each request is handed over in a named shared-memory block
// that Pageant overwrites with its reply. Pageant serves only a block owned by its own user.
// SendMessageTimeout cannot be interrupted, so only the deadline bounds a request.
class PageantWindowConnection final : public AgentConnection {
 public:
  explicit PageantWindowConnection(UserSid user) : user_(std::move(user)) {}

  Result<Bytes> exchange(ByteView request, Clock::time_point deadline) override {
    if (interrupted_) return cancelled();
    if (Clock::now() >= deadline) return timed_out();
    if (request.size() + 4 > kPageantBlock) return errors::connection("请求过长，Pageant 无法处理");
    HWND window = FindWindowA("Pageant", "Pageant");
    if (window == nullptr) return errors::connection("Pageant 已不在运行");

    auto block = shared_block();
    if (!block) return tl::unexpected(block.error());
    const std::string& name = block->first;
    void* view = MapViewOfFile(block->second.get(), FILE_MAP_WRITE, 0, 0, 0);
    if (view == nullptr) return errors::connection(fmt::format("无法映射 Pageant 的共享内存: {}", error_text(GetLastError())));
    auto* bytes = static_cast<std::uint8_t*>(view);
    const Bytes frame = framed(request);
    std::memcpy(bytes, frame.data(), frame.size());

    COPYDATASTRUCT copy{};
    copy.dwData = kPageantCopyDataId;
    copy.cbData = static_cast<DWORD>(name.size() + 1);
    copy.lpData = const_cast<char*>(name.c_str());
    DWORD_PTR answered = 0;
    const LRESULT sent = SendMessageTimeoutA(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy),
                                             SMTO_BLOCK | SMTO_ABORTIFHUNG, std::max<DWORD>(millis_left(deadline), 1),
                                             &answered);
    const DWORD send_error = GetLastError();
    Result<Bytes> reply = [&]() -> Result<Bytes> {
      if (sent == 0) {
        if (send_error == ERROR_TIMEOUT || send_error == 0) return timed_out();
        return errors::connection(fmt::format("无法联系 Pageant: {}", error_text(send_error)));
      }
      if (answered == 0) return errors::connection("Pageant 拒绝了请求");
      const std::uint32_t length = read_u32(bytes);
      if (length == 0) return errors::connection("代理返回了空应答");
      if (length > kPageantBlock - 4) return errors::connection(fmt::format("代理声称应答长度为 {} 字节", length));
      return Bytes(bytes + 4, bytes + 4 + length);
    }();
    UnmapViewOfFile(view);
    return reply;
  }

  void interrupt() override { interrupted_ = true; }

 private:
  // A block named after this thread, owned by our user and open to nobody else. A block of
  // that name that already exists was made by someone else and is not used.
  Result<std::pair<std::string, Handle>> shared_block() const {
    LPSTR sid_text = nullptr;
    if (!ConvertSidToStringSidA(user_.sid(), &sid_text))
      return errors::connection(fmt::format("无法读取当前用户的描述: {}", error_text(GetLastError())));
    const std::string sddl = fmt::format("O:{0}D:P(A;;GA;;;{0})", sid_text);
    LocalFree(sid_text);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
      return errors::connection(fmt::format("无法保护 Pageant 的共享内存: {}", error_text(GetLastError())));
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    std::string name = fmt::format("PageantRequest{:08x}", static_cast<unsigned long>(GetCurrentThreadId()));
    HANDLE mapping =
        CreateFileMappingA(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0, kPageantBlock, name.c_str());
    const DWORD error = GetLastError();
    LocalFree(descriptor);
    if (mapping == nullptr) return errors::connection(fmt::format("无法创建 Pageant 的共享内存: {}", error_text(error)));
    Handle owned(mapping);
    if (error == ERROR_ALREADY_EXISTS) return errors::connection("Pageant 的共享内存已被其他程序占用");
    return std::pair{std::move(name), std::move(owned)};
  }

  UserSid user_;
  std::atomic<bool> interrupted_{false};
};

}  // namespace

Result<std::unique_ptr<AgentConnection>> connect_agent(Clock::time_point deadline) {
  auto openssh = open_pipe(kOpenSshPipe, deadline);
  if (!openssh) return tl::unexpected(openssh.error());
  if (*openssh) return pipe_connection(std::move(**openssh));

  auto user = UserSid::current();
  if (!user) return errors::connection(fmt::format("无法识别当前用户: {}", error_text(GetLastError())));
  if (auto name = pageant_pipe_name()) {
    auto pageant = open_pipe(*name, deadline);
    if (!pageant) return tl::unexpected(pageant.error());
    if (*pageant) {
      if (!owned_by((*pageant)->get(), *user)) return errors::connection("Pageant 的管道属于其他用户");
      return pipe_connection(std::move(**pageant));
    }
  }
  if (FindWindowA("Pageant", "Pageant") != nullptr)
    return std::make_unique<PageantWindowConnection>(std::move(*user));
  return errors::not_found("OpenSSH 代理和 Pageant 都没有运行");
}

}  // namespace vorpex::platform
