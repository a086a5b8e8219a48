// The agent transport on Windows against fake agents made in the test: the OpenSSH agent's
// pipe, Pageant's per-user pipe (whose name the test derives as Pageant does) and Pageant's
// window. Each checks the framing both ways, and the pipe checks the limits a real agent
// could break: a reply announced too long, no reply before the deadline, an interruption.
#include <gtest/gtest.h>
#include <windows.h>
#include <dpapi.h>
#include <sddl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/crypto.hpp"
#include "platform/agent_transport.hpp"
#include "windows/fake_pipe_agent.hpp"

namespace vorpex::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::FakePipeAgent;
using test::framed;

// SSH agent message 11 asks for the identity list; 12 is its answer, followed here by a four-byte
// count of zero.
const Bytes kRequestIdentities = {11};
const Bytes kNoIdentities = {12, 0, 0, 0, 0};

// The named pipe the OpenSSH agent listens on, which the fake claims so that the transport
// connects to it.
const std::string kOpenSshPipe = R"(\\.\pipe\openssh-ssh-agent)";

// Turns a time budget into the absolute deadline connect_agent takes.
Result<std::unique_ptr<AgentConnection>> connect_within(std::chrono::milliseconds limit) {
  return connect_agent(Clock::now() + limit);
}

// With no fake running and no real agent on the machine, neither pipe nor Pageant is found, and
// the error is not_found with exactly that text.
TEST(WindowsAgent, NoAgentAtAllIsNotFound) {
  auto agent = connect_within(1s);
  ASSERT_FALSE(agent.has_value());
  EXPECT_EQ(agent.error(),
            (AppError{AppError::Kind::not_found, "OpenSSH 代理和 Pageant 都没有运行"}));
}

TEST(WindowsAgent, TheOpenSshPipeCarriesFramedRequestsAndReplies) {
  // The fake answers every request with the framed empty identity list; two exchanges on one
  // connection show that it can be reused and that the fake received each request without its
  // frame.
  FakePipeAgent fake(kOpenSshPipe, [](const Bytes&) { return framed(kNoIdentities); });
  auto agent = connect_within(2s);
  ASSERT_TRUE(agent.has_value()) << agent.error().display();
  for (int i = 0; i < 2; ++i) {
    auto reply = (*agent)->exchange(kRequestIdentities, Clock::now() + 2s);
    ASSERT_TRUE(reply.has_value()) << reply.error().display();
    EXPECT_EQ(*reply, kNoIdentities);
  }
  EXPECT_EQ(fake.requests(), (std::vector<Bytes>{kRequestIdentities, kRequestIdentities}));
}

// After a failure the connection refuses further requests: a late reply must never be
// taken for the answer to the next one.
TEST(WindowsAgent, AReplyOutsideTheProtocolEndsTheConnection) {
  struct Case {
    std::string name;
    FakePipeAgent::Answer answer;
    std::string error;
  };
  // "too long" announces 0x00040001 read big-endian, 4·65536 + 1 = 262145 bytes, which the
  // transport refuses; "empty" announces length 0; "silent" never replies, so the 300 ms deadline
  // runs out.
  const Case cases[] = {
      {"too long", [](const Bytes&) { return Bytes{0, 4, 0, 1}; }, "代理声称应答长度为 262145 字节"},
      {"empty", [](const Bytes&) { return Bytes{0, 0, 0, 0}; }, "代理返回了空应答"},
      {"silent", [](const Bytes&) { return std::optional<Bytes>(); }, "代理没有及时回应"},
  };
  for (const auto& c : cases) {
    // A new fake and a new connection for each case, so every failure starts from a working
    // connection.
    FakePipeAgent fake(kOpenSshPipe, c.answer);
    auto agent = connect_within(2s);
    ASSERT_TRUE(agent.has_value()) << c.name << ": " << agent.error().display();
    const auto start = Clock::now();
    auto reply = (*agent)->exchange(kRequestIdentities, start + 300ms);
    ASSERT_FALSE(reply.has_value()) << c.name;
    EXPECT_EQ(reply.error(), (AppError{AppError::Kind::connection, c.error})) << c.name;
    // The five-second bound shows that each failure ends the exchange promptly instead of leaving
    // it waiting on the pipe.
    EXPECT_LT(Clock::now() - start, 5s) << c.name;
    // The second request gets the same fixed refusal whatever the first failure was.
    auto next = (*agent)->exchange(kRequestIdentities, Clock::now() + 300ms);
    ASSERT_FALSE(next.has_value()) << c.name;
    EXPECT_EQ(next.error().detail, "与代理的连接已不可用") << c.name;
  }
}

TEST(WindowsAgent, InterruptEndsAWaitingExchangeAtOnce) {
  // The fake never answers, so only interrupt can end the exchange before its 30-second deadline.
  FakePipeAgent fake(kOpenSshPipe, [](const Bytes&) { return std::optional<Bytes>(); });
  auto agent = connect_within(2s);
  ASSERT_TRUE(agent.has_value()) << agent.error().display();
  const auto start = Clock::now();
  // interrupt is called from another thread 100 ms into the blocked exchange, which must then end
  // with the cancelled text well under 10 seconds.
  std::thread interrupter([&] {
    std::this_thread::sleep_for(100ms);
    (*agent)->interrupt();
  });
  auto reply = (*agent)->exchange(kRequestIdentities, start + 30s);
  interrupter.join();
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().detail, "代理请求已取消");
  EXPECT_LT(Clock::now() - start, 10s);
}

// Pageant's pipe: its name carries the user and the SHA-256 of "Pageant" encrypted with the
// per-user memory key, prefixed with its length.
std::string pageant_pipe_name() {
  char user[256];
  DWORD length = sizeof user;
  EXPECT_TRUE(GetUserNameA(user, &length));
  // CryptProtectMemory works on whole blocks of CRYPTPROTECTMEMORY_BLOCK_SIZE bytes, so the 7
  // bytes of "Pageant" sit zero-padded in one block.
  std::uint8_t secret[CRYPTPROTECTMEMORY_BLOCK_SIZE] = {};
  std::memcpy(secret, "Pageant", 7);
  // The fake's pipe is found only if this cross-process encryption gives the same block the
  // transport computes in its own process.
  EXPECT_TRUE(CryptProtectMemory(secret, sizeof secret, CRYPTPROTECTMEMORY_CROSS_PROCESS));
  // The block's size as a four-byte big-endian number precedes the block in the hashed bytes.
  Bytes hashed = {0, 0, 0, static_cast<std::uint8_t>(sizeof secret)};
  hashed.insert(hashed.end(), std::begin(secret), std::end(secret));
  return fmt::format(R"(\\.\pipe\pageant.{}.{})", user, crypto::hex(crypto::sha256(hashed)));
}

TEST(WindowsAgent, PageantsPipeIsFoundByItsPerUserName) {
  FakePipeAgent fake(pageant_pipe_name(), [](const Bytes&) { return framed(kNoIdentities); });
  auto agent = connect_within(2s);
  ASSERT_TRUE(agent.has_value()) << agent.error().display();
  auto reply = (*agent)->exchange(kRequestIdentities, Clock::now() + 2s);
  ASSERT_TRUE(reply.has_value()) << reply.error().display();
  EXPECT_EQ(*reply, kNoIdentities);
  EXPECT_EQ(fake.requests(), std::vector<Bytes>{kRequestIdentities});
}

// Pageant's window: WM_COPYDATA names a shared-memory block holding the framed request,
// which Pageant overwrites with the framed reply.
class FakePageantWindow {
 public:
  // The constructor returns only once the window thread has its queue and id, so the destructor's
  // WM_QUIT always has a queue to land in.
  FakePageantWindow() {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return started_; });
  }
  ~FakePageantWindow() {
    PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
  }
  // False when CreateWindowA failed; the test then stops and reports the system's error.
  bool created() const { return window_ != nullptr; }
  std::vector<Bytes> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Runs on the window thread for every message; only WM_COPYDATA is handled, everything else goes
  // to the default procedure.
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message != WM_COPYDATA) return DefWindowProcA(window, message, wparam, lparam);
    auto* self = reinterpret_cast<FakePageantWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    // Requests carrying any other dwData are answered with 0.
    if (copy->dwData != 0x804e50ba) return 0;
    // cbData is taken to count the name's terminating zero, which the string leaves out.
    const std::string name(static_cast<const char*>(copy->lpData), copy->cbData - 1);
    HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
    if (mapping == nullptr) return 0;
    auto* block = static_cast<std::uint8_t*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    // The first four bytes are the request's length, big-endian; for the identity request they are
    // 0,0,0,1 followed by 11, so length is 1 and the stored request is {11}.
    const std::uint32_t length = std::uint32_t{block[0]} << 24 | block[1] << 16 | block[2] << 8 | block[3];
    {
      std::lock_guard lock(self->mutex_);
      self->requests_.emplace_back(block + 4, block + 4 + length);
    }
    const Bytes reply = framed(kNoIdentities);
    // The reply overwrites the request from the start of the same block; returning 1 reports that
    // the request was answered.
    std::memcpy(block, reply.data(), reply.size());
    UnmapViewOfFile(block);
    CloseHandle(mapping);
    return 1;
  }
  void run() {
    // Registers a class named "Pageant" and creates a window with that title, the names the
    // transport is expected to look for.
    WNDCLASSA type{};
    type.lpfnWndProc = procedure;
    type.hInstance = GetModuleHandleA(nullptr);
    type.lpszClassName = "Pageant";
    RegisterClassA(&type);
    window_ = CreateWindowA("Pageant", "Pageant", 0, 0, 0, 0, 0, nullptr, nullptr, type.hInstance, nullptr);
    // The window's user data points back at this object, which procedure reads to record requests.
    if (window_ != nullptr) SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue exists from here on
    {
      // thread_id_ and started_ are set under the mutex only once the queue exists, so the
      // constructor cannot return before PostThreadMessageW can reach this thread.
      std::lock_guard lock(mutex_);
      thread_id_ = GetCurrentThreadId();
      started_ = true;
    }
    ready_.notify_one();
    while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
    // After WM_QUIT the window and its class are removed on the thread that created them.
    if (window_ != nullptr) DestroyWindow(window_);
    UnregisterClassA("Pageant", type.hInstance);
  }

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool started_ = false;
  DWORD thread_id_ = 0;
  HWND window_ = nullptr;
  // Payloads of handled requests in arrival order, guarded by mutex_ because the window thread
  // appends while the test reads.
  std::vector<Bytes> requests_;
};

TEST(WindowsAgent, PageantsWindowAnswersThroughSharedMemory) {
  FakePageantWindow fake;
  // GetLastError then shows why the window could not be created.
  ASSERT_TRUE(fake.created()) << "cannot create the window: " << GetLastError();
  auto agent = connect_within(2s);
  ASSERT_TRUE(agent.has_value()) << agent.error().display();
  auto reply = (*agent)->exchange(kRequestIdentities, Clock::now() + 2s);
  ASSERT_TRUE(reply.has_value()) << reply.error().display();
  EXPECT_EQ(*reply, kNoIdentities);
  EXPECT_EQ(fake.requests(), std::vector<Bytes>{kRequestIdentities});

  // An 8192-byte request is refused over the window with a text naming Pageant, so this path
  // limits the request's size.
  Bytes too_long(8192, 0);
  auto refused = (*agent)->exchange(too_long, Clock::now() + 2s);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().detail, "请求过长，Pageant 无法处理");
}

}  // namespace
}  // namespace vorpex::platform
