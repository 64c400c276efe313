#include "support/tempdir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vx::testing {

void TempDirTest::SetUp() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "unvarch-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) FAIL() << "mkdtemp";
  dir_ = tmpl;
}

void TempDirTest::TearDown() {
  if (HasFailure()) {
    std::fprintf(stderr, "test files kept in %s\n", dir_.c_str());
    return;
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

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
