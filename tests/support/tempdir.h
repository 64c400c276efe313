// A fresh temporary directory per test, removed afterwards unless the test
// failed (then its path is printed so the leftovers can be inspected).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace vx::testing {

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Path of `rel` inside the temporary directory.
  std::string P(const std::string& rel) const { return (dir_ / rel).string(); }
  const std::filesystem::path& Dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

}  // namespace vx::testing
