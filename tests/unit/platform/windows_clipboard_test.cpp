// The clipboard reader against Wine's clipboard: Unicode text up to its zero, nothing when
// there is no text, and a clipboard that another window keeps open. Wine writes a zero over
// the last unit of a text block that has none, so a block read to its end without a zero
// cannot be made here.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "platform/windows/clipboard.hpp"

namespace vorpex::platform {
namespace {

using namespace std::chrono_literals;

// Puts `units` UTF-16 code units on the clipboard as given (no zero is added).
void put_on_clipboard(std::wstring_view units) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  if (!units.empty()) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, units.size() * sizeof(wchar_t));
    std::memcpy(GlobalLock(block), units.data(), units.size() * sizeof(wchar_t));
    GlobalUnlock(block);
    EXPECT_NE(SetClipboardData(CF_UNICODETEXT, block), nullptr);
  }
  CloseClipboard();
}

TEST(WindowsClipboard, ReadsTheUnicodeTextUpToItsZero) {
  struct Case {
    std::wstring_view units;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {std::wstring_view(L"ls -la 中文 😀\r\n", 15), "ls -la 中文 😀\r\n"},
      {std::wstring_view(L"first\0second", 12), "first"},
      {std::wstring_view(L"\0", 1), ""},
      {std::wstring_view(), std::nullopt},
  };
  for (const auto& c : cases) {
    put_on_clipboard(c.units);
    EXPECT_EQ(read_clipboard_text(), c.text) << testing::PrintToString(c.text);
  }
}

// The clipboard belongs to the window that opened it: the holder opens it with a window of
// its own, on a thread of its own, as another program would.
TEST(WindowsClipboard, GivesUpWhileAnotherWindowKeepsItOpen) {
  put_on_clipboard(std::wstring_view(L"held", 5));
  HANDLE opened = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread holder([&] {
    HWND window = CreateWindowW(L"STATIC", L"holder", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (window != nullptr && OpenClipboard(window)) {
      SetEvent(opened);
      WaitForSingleObject(release, INFINITE);
      CloseClipboard();
    }
    SetEvent(opened);
    if (window != nullptr) DestroyWindow(window);
  });
  ASSERT_EQ(WaitForSingleObject(opened, 5000), WAIT_OBJECT_0);

  const auto start = std::chrono::steady_clock::now();
  const auto text = read_clipboard_text();
  const auto waited = std::chrono::steady_clock::now() - start;
  SetEvent(release);
  holder.join();
  CloseHandle(opened);
  CloseHandle(release);

  EXPECT_EQ(text, std::nullopt);
  EXPECT_GE(waited, 35ms) << "five attempts are 10 ms apart";
  EXPECT_EQ(read_clipboard_text(), "held") << "the text is there again once the clipboard is free";
}

}  // namespace
}  // namespace vorpex::platform
