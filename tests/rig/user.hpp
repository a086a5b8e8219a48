// The local account that every rig server logs in: created as root on first use.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "rig/common.hpp"

namespace vorpex::rig {

struct TestUser {
  std::string name;
  std::string password;
  std::filesystem::path home;
  uid_t uid = 0;
  gid_t gid = 0;
};

inline constexpr const char* kTestUserName = "vorpextest";
inline constexpr const char* kTestUserPassword = "Rig-pass-1";

// Creates the account with `useradd -m` when it is missing and (re)sets its password, under
// a lock shared with the rig in other processes, since passwd files take one writer at a time.
Expected<TestUser> test_user();

// Creates `path` inside the user's home with every missing level owned by the user, so the
// servers the user logs in to can write there.
Status make_user_directories(const TestUser& user, const std::filesystem::path& path);

}  // namespace vorpex::rig
