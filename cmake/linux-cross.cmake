# Cross-builds for another Linux machine with Debian's cross compiler for
# UNVARCH_TRIPLE, set by the file that includes this one (aarch64-linux.cmake,
# s390x-linux.cmake). The libraries come from /opt/unvarch-ARCH, where
# `scripts/deps.sh ARCH` builds them static; every program links statically
# (UNVARCH_STATIC), so qemu-user runs it with nothing of the other machine
# installed.
set(CMAKE_SYSTEM_NAME Linux)
string(REGEX REPLACE "-.*" "" arch ${UNVARCH_TRIPLE})
set(CMAKE_SYSTEM_PROCESSOR ${arch})

set(CMAKE_C_COMPILER ${UNVARCH_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${UNVARCH_TRIPLE}-g++)
set(CMAKE_AR ${UNVARCH_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${UNVARCH_TRIPLE}-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP ${UNVARCH_TRIPLE}-strip CACHE FILEPATH "")

set(UNVARCH_CROSS_PREFIX /opt/unvarch-${arch} CACHE PATH "Cross-built libraries")
# UNVARCH_CROSS_DEB_ROOT: a directory where Debian's packages of the target's
# libraries are unpacked; the program then links their shared libraries, as
# the .deb for that machine does.
set(UNVARCH_CROSS_DEB_ROOT "" CACHE PATH "Debian's target packages, unpacked")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES UNVARCH_CROSS_PREFIX UNVARCH_CROSS_DEB_ROOT)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_PATH} "")
if(UNVARCH_CROSS_DEB_ROOT)
  set(CMAKE_FIND_ROOT_PATH /usr/${UNVARCH_TRIPLE} ${UNVARCH_CROSS_DEB_ROOT})
  set(CMAKE_LIBRARY_ARCHITECTURE ${UNVARCH_TRIPLE})
  set(ENV{PKG_CONFIG_LIBDIR} ${UNVARCH_CROSS_DEB_ROOT}/usr/lib/${UNVARCH_TRIPLE}/pkgconfig)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} ${UNVARCH_CROSS_DEB_ROOT})
  # The libraries' own dependencies (libm, libc) resolve inside the root too.
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${UNVARCH_CROSS_DEB_ROOT}/usr/lib/${UNVARCH_TRIPLE}")
else()
  set(CMAKE_FIND_ROOT_PATH /usr/${UNVARCH_TRIPLE} ${UNVARCH_CROSS_PREFIX})
  # pkg-config answers for the target, never for the build machine.
  set(ENV{PKG_CONFIG_LIBDIR} ${UNVARCH_CROSS_PREFIX}/lib/pkgconfig)
  set(UNVARCH_STATIC ON CACHE BOOL "Link the program statically")
endif()

# The tests, the build's own runs of the program and ctest's discovery of
# the tests all go through qemu-user.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-${arch})
if(UNVARCH_CROSS_DEB_ROOT)
  # The dynamic loader and the libraries from the unpacked packages.
  list(APPEND CMAKE_CROSSCOMPILING_EMULATOR -L ${UNVARCH_CROSS_DEB_ROOT})
endif()
