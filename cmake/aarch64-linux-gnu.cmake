# cmake/aarch64-linux-gnu.cmake - cross build for 64-bit Arm Linux (arm64)
#
# Uses Debian's aarch64-linux-gnu compilers (packages gcc-aarch64-linux-gnu,
# g++-aarch64-linux-gnu) and arm64 libraries installed through multiarch
# (dpkg --add-architecture arm64; libgtest-dev:arm64 ...): headers in
# /usr/include, libraries in /usr/lib/aarch64-linux-gnu. Programs built
# here run under qemu-user (package qemu-user), which CTest starts for every
# test: ctest in the build folder runs the suite as on an arm64 machine.
#
#   cmake -S . -B build/arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(OM_CROSS_TRIPLE aarch64-linux-gnu)
find_program(CMAKE_C_COMPILER NAMES ${OM_CROSS_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${OM_CROSS_TRIPLE}-g++ REQUIRED)
set(CMAKE_LIBRARY_ARCHITECTURE ${OM_CROSS_TRIPLE})

# Libraries and packages of arm64 only: the cross toolchain's own folder and
# the multiarch folders, never the build machine's x86-64 libraries.
set(CMAKE_FIND_ROOT_PATH /usr/${OM_CROSS_TRIPLE} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${OM_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Tests and test discovery run under the emulator, with the cross
# toolchain's C library as the arm64 root.
find_program(OM_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${OM_QEMU_AARCH64} -L /usr/${OM_CROSS_TRIPLE})
