# Cross-builds for s390x Linux: `make test-s390x`.
set(UNVARCH_TRIPLE s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
