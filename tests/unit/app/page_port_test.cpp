// The remembered page port: read back as written; anything else in the file is no port.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "app/page_port.hpp"

namespace vorpex::app {
namespace {

TEST(PagePort, RemembersThePortAndRefusesDamagedFiles) {
  const auto dir = std::filesystem::temp_directory_path() / ("vorpex-port-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  EXPECT_EQ(remembered_port(dir), std::nullopt);
  remember_port(dir, 41237);
  EXPECT_EQ(remembered_port(dir), 41237);
  for (const char* text : {"", "0\n", "65536\n", "12ab\n", "-5\n", "80 81\n"}) {
    std::ofstream(dir / "page-port", std::ios::trunc) << text;
    EXPECT_EQ(remembered_port(dir), std::nullopt) << text;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vorpex::app
