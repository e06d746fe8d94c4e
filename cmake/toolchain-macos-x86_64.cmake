# Cross-builds the macOS x86-64 launcher on Linux with the Zig toolchain
# (tools/zig: clang 16, libc++ 16 linked statically, and the macOS headers and
# library stubs, so no Apple SDK is needed). scripts/build-macos installs the
# toolchain, stages the libraries in NUVRA_MACOS_DEPS and configures with this
# file.
#
# NUVRA_MACOS_DEPS is a prefix holding only what the macOS build may see: the
# headers of libcurl and libarchive, libsodium and libqrencode built for macOS,
# and pkg-config and CMake package files for them and for the header-only
# libraries. Nothing of the build machine's /usr/include or /usr/lib leaks in.

set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_OSX_ARCHITECTURES x86_64 CACHE STRING "")
# The target version (12.0) is in the compiler wrappers' -target; CMake must
# not add its own -mmacosx-version-min or look for an Apple SDK.
set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "")
set(CMAKE_OSX_SYSROOT "" CACHE PATH "")

get_filename_component(_nuvra_zig "${CMAKE_CURRENT_LIST_DIR}/../tools/zig" ABSOLUTE)
set(CMAKE_C_COMPILER "${_nuvra_zig}/x86_64-macos-cc")
set(CMAKE_CXX_COMPILER "${_nuvra_zig}/x86_64-macos-c++")
set(CMAKE_ASM_COMPILER "${_nuvra_zig}/x86_64-macos-cc")
set(CMAKE_AR "${_nuvra_zig}/x86_64-macos-ar" CACHE FILEPATH "")
set(CMAKE_RANLIB "${_nuvra_zig}/x86_64-macos-ranlib" CACHE FILEPATH "")

# The linker's debug map would name every object file of the build, paths
# of this machine: the launcher goes out stripped.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-s")

# Compiler checks only compile: every distinct set of link flags makes the Zig
# toolchain build its libc++ once more, which takes minutes.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

if(NOT NUVRA_MACOS_DEPS)
  message(FATAL_ERROR "NUVRA_MACOS_DEPS is not set: use scripts/build-macos")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES NUVRA_MACOS_DEPS)
set(CMAKE_FIND_ROOT_PATH "${NUVRA_MACOS_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${NUVRA_MACOS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
