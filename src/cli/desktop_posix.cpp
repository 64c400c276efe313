#include "cli/desktop.h"

namespace vx::cli {

// Only Windows has a desktop that starts console programs.
void CheckStartedFromDesktop() {}

}  // namespace vx::cli
