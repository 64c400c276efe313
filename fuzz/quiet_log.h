// The program's log lines go nowhere in a fuzz target: millions of them
// (skipped entries, unknown block types, fatal lines) would bury libFuzzer's
// output, the sanitizers' reports and the harness's own message on standard
// error.
#pragma once

#include "base/io.h"
#include "base/log.h"

namespace vx::fuzzing {

inline void QuietLog() {
  class Discard : public Writer {
   public:
    Error Write(std::string_view) override { return {}; }
  };
  static Discard discard;
  log::SetOutput(&discard);
}

}  // namespace vx::fuzzing
