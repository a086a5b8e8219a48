// sudo rules for the rig's accounts: the test user may run anything without a password,
// a second account only with its password. The rules live in a sudoers drop-in of this
// process, checked with `visudo -cf` before it is put in place and removed when the
// object goes.
#pragma once

#include <filesystem>

#include "rig/common.hpp"
#include "rig/user.hpp"

namespace vorpex::rig {

inline constexpr const char* kSudoUserName = "vorpexsudo";
inline constexpr const char* kSudoUserPassword = "Rig-sudo-Pw-7";

// The account whose sudo asks for its password; created like test_user().
Expected<TestUser> sudo_password_user();

class SudoRules {
 public:
  static Expected<SudoRules> install();

  SudoRules(SudoRules&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  SudoRules& operator=(SudoRules&&) = delete;
  ~SudoRules();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit SudoRules(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace vorpex::rig
