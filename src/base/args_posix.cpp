/*
 * Copies the words after argv[0] unchanged; argc must be at least 1.
 */
#include "base/args.h"

namespace vx {

std::vector<std::string> Args(int argc, char** argv) { return {argv + 1, argv + argc}; }

}  // namespace vx
