// For tests that pace threads: a gate that a thread passes only with a
// token, or once it is open. The test can wait until a thread has come.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vx::testing {

class Gate {
 public:
  void Pass() {
    std::unique_lock lk(mu_);
    entered_ = true;
    cv_.notify_all();
    cv_.wait(lk, [this] { return open_ || tokens_ > 0; });
    if (!open_) --tokens_;
  }
  // Lets one thread pass.
  void Give() {
    std::lock_guard lk(mu_);
    ++tokens_;
    cv_.notify_all();
  }
  // Lets every one pass from now on.
  void Open() {
    std::lock_guard lk(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Whether a thread came to the gate within `within`.
  bool WaitEntered(std::chrono::milliseconds within) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, within, [this] { return entered_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int tokens_ = 0;
  bool entered_ = false;
  bool open_ = false;
};

}  // namespace vx::testing
