/*
 * Checks that a thread gets the same object from PerThread on each call and that the object dies
 * with its thread, counted in Counted's static members.
 */
#include "base/per_thread.h"

#include <gtest/gtest.h>

#include <thread>

namespace vx {
namespace {

struct Counted {
  static inline int made = 0;
  static inline int gone = 0;
  static inline int lastSeen = 0;
  int value = 0;
  Counted() { ++made; }
  ~Counted() {
    ++gone;
    lastSeen = value;  // what the thread left in it, not freed memory
  }
};

TEST(PerThread, OneObjectPerThreadDestroyedWhenItsThreadEnds) {
  Counted* mine = &PerThread<Counted>();
  EXPECT_EQ(&PerThread<Counted>(), mine);
  int made = Counted::made;
  for (int i = 1; i <= 3; ++i) {
    Counted* theirs = nullptr;
    std::thread t([&] {
      theirs = &PerThread<Counted>();
      theirs->value = 10 * i;
      EXPECT_EQ(&PerThread<Counted>(), theirs);
    });
    // The thread's object is destroyed before join returns, so the plain counters can be read here
    // without a race; theirs is then compared only as an address.
    t.join();
    EXPECT_NE(theirs, mine);
    EXPECT_EQ(Counted::made, made + i);
    EXPECT_EQ(Counted::gone, i);
    EXPECT_EQ(Counted::lastSeen, 10 * i);
  }
  EXPECT_EQ(&PerThread<Counted>(), mine);  // this thread's lives on
}

}  // namespace
}  // namespace vx
