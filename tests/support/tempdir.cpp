/*
 * Gives each test its own directory under the system's temporary path, and reads and writes whole
 * files in binary, without newline translation.
 */
#include "support/tempdir.h"

#include <fstream>
#include <random>
#include <sstream>

namespace vx::testing {

void TempDirTest::SetUp() {
  // As mkdtemp does, which not every platform has: a random name, made only
  // when it is new.
  static std::mt19937_64 rng{std::random_device{}()};
  std::error_code ec;
  for (int tries = 0; tries < 100; ++tries) {
    auto dir = std::filesystem::temp_directory_path() / ("unvarch-test-" + std::to_string(rng() % 1000000000));
    // False without an error when the name is taken, which leads to another try.
    if (std::filesystem::create_directory(dir, ec)) {
      dir_ = dir;
      return;
    }
  }
  FAIL() << "no temporary directory: " << ec.message();
}

void TempDirTest::TearDown() {
  if (HasFailure()) {
    std::fprintf(stderr, "test files kept in %s\n", dir_.string().c_str());
    return;
  }
  std::error_code ec;
  // With ec given, a failed removal neither throws nor fails the test.
  std::filesystem::remove_all(dir_, ec);
}

// A file that cannot be opened reads as empty.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
}

}  // namespace vx::testing
