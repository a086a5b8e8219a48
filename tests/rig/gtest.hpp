// A GoogleTest base for tests that use the rig: they are skipped, with the reason, on a
// machine that cannot run it.
#pragma once

#include <gtest/gtest.h>

#include "rig/rig.hpp"

namespace vorpex::rig {

class RigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = unavailable()) GTEST_SKIP() << *why;
  }
};

}  // namespace vorpex::rig

// Starts a launcher or fails the test with its reason:
//   VORPEX_RIG_START(sshd, rig::Sshd::start());   ... sshd.port ...
#define VORPEX_RIG_START(name, launch)                     \
  auto name##_launched = (launch);                         \
  ASSERT_TRUE(name##_launched) << name##_launched.error(); \
  auto& name = *name##_launched
