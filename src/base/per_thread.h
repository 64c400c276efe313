// One object of a type per thread, made on first use and destroyed when its
// thread ends.
//
// A thread_local with a destructor would say the same, but the MinGW-w64
// runtime of Debian 12 frees a thread's thread_local storage before it runs
// their destructors, which then free what they read from freed memory. A
// thread-specific key hands its destructor the object itself.
#pragma once

#include <pthread.h>

namespace vx {

template <class T>
T& PerThread() {
  static const pthread_key_t key = [] {
    pthread_key_t k;
    pthread_key_create(&k, [](void* p) { delete static_cast<T*>(p); });
    return k;
  }();
  auto* p = static_cast<T*>(pthread_getspecific(key));
  if (p == nullptr) {
    p = new T();
    pthread_setspecific(key, p);
  }
  return *p;
}

}  // namespace vx
