// Updating the program on Windows: the release is an installer package, which the system's
// installer (msiexec) runs in passive mode once this process has shut down.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fmt/format.h>

#include "core/os_text.hpp"
#include "platform/program.hpp"
#include "platform/windows/installer.hpp"

namespace vorpex::platform {
namespace fs = std::filesystem;
namespace {

constexpr wchar_t kPackageName[] = L"vorpex-update.msi";

// The user's own temporary folder (TMP, TEMP, else the profile's).
Result<fs::path> staged_package() {
  std::error_code ec;
  auto folder = fs::temp_directory_path(ec);
  if (ec) return errors::internal(fmt::format("找不到临时文件夹: {}", ec.message()));
  return folder / kPackageName;
}

// By its full path, never through a search of PATH or the current folder.
fs::path system_installer() {
  std::wstring folder(MAX_PATH, L'\0');
  const UINT n = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
  folder.resize(n > 0 && n < folder.size() ? n : 0);
  return fs::path(folder) / L"msiexec.exe";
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

// Written fresh each time: an earlier package (a failed or interrupted update) is removed.
Result<fs::path> stage_update(const fs::path& /*program*/, ByteView bytes) {
  auto package = staged_package();
  if (!package) return tl::unexpected(package.error());
  DeleteFileW(package->c_str());
  if (auto written = write_synced(*package, bytes); !written) {
    DeleteFileW(package->c_str());
    return tl::unexpected(written.error());
  }
  return *package;
}

// The installer may still hold the package for a moment after it started the new build;
// a later start removes it then.
void forget_previous_update(const fs::path& /*program*/) {
  if (auto package = staged_package()) DeleteFileW(package->c_str());
}

std::wstring installer_command_line(const fs::path& installer, const fs::path& package) {
  return quoted(installer.wstring()) + L" /i " + quoted(package.wstring()) + L" /passive";
}

// The installer replaces the program's files, so this process ends as soon as it runs;
// starting the new build when it has finished is the package's part.
AppError run_staged_update(const fs::path& staged, const std::vector<std::string>& /*args*/) {
  const auto installer = system_installer();
  std::wstring line = installer_command_line(installer, staged);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(installer.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    ExitProcess(0);
  }
  return AppError{AppError::Kind::internal,
                  fmt::format("启动安装程序 {} 失败: 错误 {}", text::path_utf8(staged), GetLastError())};
}

}  // namespace vorpex::platform
