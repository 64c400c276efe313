# Cross-builds for 64-bit Windows with Debian's MinGW-w64: the -posix
# compilers, whose C++ library has std::thread and std::mutex. Libraries that
# Debian has no MinGW build of come from UNVARCH_MINGW_PREFIX, where
# `scripts/deps.sh windows` puts them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_AR ${triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${triple}-ranlib CACHE FILEPATH "")

if(NOT UNVARCH_MINGW_PREFIX)
  if(DEFINED ENV{UNVARCH_MINGW_PREFIX})
    set(UNVARCH_MINGW_PREFIX $ENV{UNVARCH_MINGW_PREFIX})
  else()
    set(UNVARCH_MINGW_PREFIX /opt/unvarch-mingw)
  endif()
endif()
set(UNVARCH_MINGW_PREFIX ${UNVARCH_MINGW_PREFIX} CACHE PATH "Cross-built libraries")
# try_compile projects see the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES UNVARCH_MINGW_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${UNVARCH_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config answers for the target, never for the build machine.
set(ENV{PKG_CONFIG_LIBDIR} ${UNVARCH_MINGW_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# One self-contained .exe: no MinGW runtime DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
