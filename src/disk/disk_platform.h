// Between the shared part of the disk calls (disk.cpp) and each platform's
// file: what one provides to the other.
#pragma once

#include <cstdint>
#include <string_view>

#include "disk/disk.h"

namespace vx::varchive::disk {

inline Fault FaultOf(Why why, int code) { return Fault{why, code}; }

// A failed call by the C library's error number; each platform turns its
// own codes into these first, so that reasons read alike everywhere.
Fault FromErrno(int e);

// Where the parent of `path` ends: before its last component and the
// separators ahead of it. 0 when it has none.
size_t ParentEnd(std::string_view path);

// Closes an open handle, ignoring any failure. Per platform.
void CloseNative(intptr_t h);

}  // namespace vx::varchive::disk
