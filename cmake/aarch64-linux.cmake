# Cross-builds for aarch64 Linux: `make test-arm64`.
set(UNVARCH_TRIPLE aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
