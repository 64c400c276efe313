// The command line's words after the program's name, as UTF-8.
#pragma once

#include <string>
#include <vector>

namespace vx {

// POSIX hands them over as bytes already (args_posix.cpp); Windows in the
// system's code page, so there they are read again as UTF-16 (args_win32.cpp).
std::vector<std::string> Args(int argc, char** argv);

}  // namespace vx
