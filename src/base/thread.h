// Threads of the program's own: helpers that only run work handed to them.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>

namespace vx {

// Starts `fn` on a new thread in `t`. The signals that stop the program
// (interrupt.h) stay blocked there, so that they reach the thread that reads
// and acts on them. False when the system refuses a thread: the caller then
// does the work itself.
bool StartThread(std::thread& t, std::function<void()> fn);

// The processors this process may run on; at least 1.
size_t Processors();

}  // namespace vx
