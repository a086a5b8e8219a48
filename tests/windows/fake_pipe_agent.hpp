// A fake SSH agent on a named pipe for the Windows tests: the OpenSSH agent's pipe or
// Pageant's, owned by the user and open to nobody else, as the real ones are.
#pragma once

#include <windows.h>
#include <sddl.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/bytes.hpp"

namespace vorpex::test {

inline Bytes framed(const Bytes& body) {
  const auto n = static_cast<std::uint32_t>(body.size());
  Bytes out = {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
               static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// An agent on a named pipe. `answer` gets each request body and returns the raw bytes to
// send back (framing included, so a test can lie about the length), or nothing to keep the
// client waiting. Every wait of its thread also ends when the agent is destroyed.
class FakePipeAgent {
 public:
  using Answer = std::function<std::optional<Bytes>(const Bytes&)>;

  // Like Pageant, the pipe is made owned by the user and open to nobody else: an object's
  // owner is otherwise the token's default owner, which for an administrator is a group.
  FakePipeAgent(const std::string& name, Answer answer) : answer_(std::move(answer)) {
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), private_descriptor(), FALSE};
    pipe_ = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                             PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, &attributes);
    LocalFree(attributes.lpSecurityDescriptor);
    io_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_NE(pipe_, INVALID_HANDLE_VALUE) << "cannot create " << name << ": " << GetLastError();
    thread_ = std::thread([this] { serve(); });
  }
  ~FakePipeAgent() {
    SetEvent(stop_);
    thread_.join();
    CloseHandle(pipe_);
    CloseHandle(io_);
    CloseHandle(stop_);
  }

  std::vector<Bytes> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  static PSECURITY_DESCRIPTOR private_descriptor() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    std::uint8_t buffer[256];
    DWORD size = sizeof buffer;
    EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer, size, &size));
    CloseHandle(token);
    LPSTR sid = nullptr;
    ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid);
    const std::string sddl = fmt::format("O:{0}D:P(A;;GA;;;{0})", sid);
    LocalFree(sid);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr));
    return descriptor;
  }

  // One overlapped operation, waited for together with the stop event.
  bool finish(BOOL started, DWORD* done, OVERLAPPED* overlapped) {
    if (!started && GetLastError() != ERROR_IO_PENDING && GetLastError() != ERROR_PIPE_CONNECTED) return false;
    if (!started && GetLastError() == ERROR_PIPE_CONNECTED) return true;
    HANDLE waits[2] = {io_, stop_};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
      CancelIoEx(pipe_, overlapped);
      GetOverlappedResult(pipe_, overlapped, done, TRUE);
      return false;
    }
    return GetOverlappedResult(pipe_, overlapped, done, FALSE) != 0;
  }
  bool transfer(bool write, std::uint8_t* data, DWORD size) {
    while (size > 0) {
      OVERLAPPED overlapped{};
      overlapped.hEvent = io_;
      ResetEvent(io_);
      DWORD done = 0;
      const BOOL started = write ? WriteFile(pipe_, data, size, nullptr, &overlapped)
                                 : ReadFile(pipe_, data, size, nullptr, &overlapped);
      if (!finish(started, &done, &overlapped) || done == 0) return false;
      data += done;
      size -= done;
    }
    return true;
  }
  void serve() {
    OVERLAPPED overlapped{};
    overlapped.hEvent = io_;
    DWORD ignored = 0;
    if (!finish(ConnectNamedPipe(pipe_, &overlapped), &ignored, &overlapped)) return;
    for (;;) {
      std::uint8_t header[4];
      if (!transfer(false, header, 4)) return;
      Bytes body(std::uint32_t{header[0]} << 24 | header[1] << 16 | header[2] << 8 | header[3]);
      if (!transfer(false, body.data(), static_cast<DWORD>(body.size()))) return;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(body);
      }
      auto reply = answer_(body);
      if (!reply) {
        WaitForSingleObject(stop_, INFINITE);
        return;
      }
      if (!transfer(true, reply->data(), static_cast<DWORD>(reply->size()))) return;
    }
  }

  Answer answer_;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  HANDLE io_ = nullptr;
  HANDLE stop_ = nullptr;
  std::mutex mutex_;
  std::vector<Bytes> requests_;
  std::thread thread_;
};

}  // namespace vorpex::test
