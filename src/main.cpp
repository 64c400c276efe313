#include <string>

#include "base/io.h"
#include "cmd/list.h"

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "list") vx::cmd::list(argv[2]);
  vx::FlushStdoutQuietly();
  return 0;
}
