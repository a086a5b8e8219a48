// Replacing and restarting the program on Windows: a running program's file cannot be
// overwritten but can be renamed, so it is moved aside and the new build moved in.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fstream>

#include <fmt/format.h>

#include "core/os_text.hpp"
#include "platform/program.hpp"

namespace vorpex::platform {
namespace fs = std::filesystem;
namespace {

fs::path sibling(const fs::path& program, const wchar_t* suffix) {
  fs::path p = program;
  p += suffix;
  return p;
}

tl::unexpected<AppError> io_failure(std::string_view what, const fs::path& path) {
  return errors::internal(fmt::format("{} {} 失败: 错误 {}", what, text::path_utf8(path), GetLastError()));
}

Status write_synced(const fs::path& path, ByteView bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return io_failure("创建", path);
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < bytes.size()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
    ok = WriteFile(file, bytes.data() + done, chunk, &written, nullptr) != 0 && written > 0;
    done += written;
  }
  ok = ok && FlushFileBuffers(file) != 0;
  auto failure = ok ? Status{} : Status(io_failure("写入", path));
  CloseHandle(file);
  return failure;
}

// Quotes one argument the way CommandLineToArgvW reads it back.
std::wstring quoted(const std::wstring& arg) {
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out.push_back(c);
  }
  out.append(slashes * 2, L'\\');
  return out + L"\"";
}

}  // namespace

Result<fs::path> executable_path() {
  std::wstring buffer(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (n == 0 || n >= buffer.size()) return errors::internal("找不到程序文件");
  buffer.resize(n);
  return fs::path(buffer);
}

bool installed_by_package(const fs::path& program) {
  std::error_code ec;
  return fs::exists(program.parent_path() / kPackageMarker, ec);
}

Status replace_program(const fs::path& program, ByteView bytes) {
  const auto fresh = sibling(program, L".new");
  const auto previous = sibling(program, L".old");
  DeleteFileW(fresh.c_str());
  if (auto written = write_synced(fresh, bytes); !written) {
    DeleteFileW(fresh.c_str());
    return written;
  }
  DeleteFileW(previous.c_str());
  if (!MoveFileExW(program.c_str(), previous.c_str(), MOVEFILE_WRITE_THROUGH)) {
    auto failure = io_failure("保留旧版本", previous);
    DeleteFileW(fresh.c_str());
    return failure;
  }
  if (!MoveFileExW(fresh.c_str(), program.c_str(), MOVEFILE_WRITE_THROUGH)) {
    auto failure = io_failure("替换", program);
    MoveFileExW(previous.c_str(), program.c_str(), MOVEFILE_WRITE_THROUGH);
    DeleteFileW(fresh.c_str());
    return failure;
  }
  return {};
}

// The replaced build may still be mapped by the old process for a moment after the new one
// starts; a later start removes it then.
void forget_previous_program(const fs::path& program) { DeleteFileW(sibling(program, L".old").c_str()); }

AppError restart_program(const fs::path& program, const std::vector<std::string>& args) {
  std::wstring line = quoted(program.wstring());
  for (const auto& a : args) line += L" " + quoted(text::utf8_path(a).wstring());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    ExitProcess(0);
  }
  const auto failure = fmt::format("启动新版本 {} 失败: 错误 {}", text::path_utf8(program), GetLastError());
  MoveFileExW(sibling(program, L".old").c_str(), program.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  return AppError{AppError::Kind::internal, failure};
}

}  // namespace vorpex::platform
