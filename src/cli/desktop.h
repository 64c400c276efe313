// A console program started by double-click from the Windows desktop would
// flash a window and vanish; it says so and waits instead.
#pragma once

namespace vx::cli {

// On Windows, when the parent process is explorer.exe: writes a notice to
// standard error, waits 5 seconds and exits with status 1. Elsewhere, and
// whenever the parent cannot be found, it does nothing.
void CheckStartedFromDesktop();

}  // namespace vx::cli
