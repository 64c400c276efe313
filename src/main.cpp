#include <string>
#include <vector>

#include "base/args.h"
#include "base/io.h"
#include "cmd/root.h"

int main(int argc, char** argv) {
  vx::cmd::BuildCommandTree();
  vx::Error err = vx::cmd::Execute(vx::Args(argc, argv));
  vx::FlushStdoutQuietly();
  return err ? 1 : 0;
}
