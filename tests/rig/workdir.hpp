// The directory that holds this process's rig files (configs, keys, logs, sockets); it is
// removed when the process exits.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "rig/common.hpp"

namespace vorpex::rig {

// Root of everything the rig keeps: per-process directories and the files that test
// processes share (the client keys, the lock files).
inline constexpr const char* kRigRoot = "/run/vorpex-rig";

// Created on first use as /run/vorpex-rig/XXXXXX. /run belongs to root and is not
// world-writable, so sshd's StrictModes accepts an authorized_keys file kept below it.
Expected<std::filesystem::path> workdir();

// A new subdirectory "<name>-<n>" of workdir(), mode 0711 so that the test user can reach
// the files it owns inside (sshd reads authorized_keys as that user).
Expected<std::filesystem::path> instance_dir(std::string_view name);

// Writes through a temporary file and a rename, so a reader never sees half a file.
Status write_file(const std::filesystem::path& path, std::string_view content, mode_t mode);

// An exclusive flock on `path` (created when missing) for as long as the object lives, so
// test processes running at the same time take turns.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace vorpex::rig
