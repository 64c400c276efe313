#include <string>
#include <vector>

#include "base/args.h"
#include "base/io.h"
#include "base/log.h"
#include "base/std_streams.h"
#include "cmd/root.h"

int main(int argc, char** argv) {
  if (vx::Error err = vx::OpenClosedStandardStreams()) vx::log::Fatal({err});
  vx::cmd::BuildCommandTree();
  vx::Error err = vx::cmd::Execute(vx::Args(argc, argv));
  vx::FlushStdoutQuietly();
  return err ? 1 : 0;
}
