# cmake/aarch64-linux-gnu.cmake - cross build for 64-bit Arm Linux (arm64)
#
# Uses Debian's aarch64-linux-gnu compilers (packages gcc-aarch64-linux-gnu,
# g++-aarch64-linux-gnu), GoogleTest installed through multiarch
# (dpkg --add-architecture arm64; libgtest-dev:arm64 ...: headers in
# /usr/include, libraries in /usr/lib/aarch64-linux-gnu) and the front ends'
# libraries from OM_ARM64_SYSROOT (below). Programs built here run under
# qemu-user (package qemu-user), which CTest starts for every test: ctest in
# the build folder runs the suite as on an arm64 machine.
#
#   cmake/arm64-sysroot.sh build/arm64-sysroot libpng-dev ... (make arm64-sysroot)
#   cmake -S . -B build/arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
#         -DOM_ARM64_SYSROOT=$PWD/build/arm64-sysroot
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(OM_CROSS_TRIPLE aarch64-linux-gnu)
find_program(CMAKE_C_COMPILER NAMES ${OM_CROSS_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${OM_CROSS_TRIPLE}-g++ REQUIRED)
set(CMAKE_LIBRARY_ARCHITECTURE ${OM_CROSS_TRIPLE})

# The front ends' arm64 libraries (libpng, LittleCMS, libcups, PAPPL and
# theirs) come from OM_ARM64_SYSROOT when it is given: a folder of Debian's
# arm64 packages unpacked as under / (cmake/arm64-sysroot.sh; make
# test-arm64 makes it in build/arm64-sysroot). The compilers keep their own
# C and C++ libraries (/usr/aarch64-linux-gnu); the folder's headers come
# after those, its libraries are linked and found at link time. Without
# it, only what multiarch installed (libgtest-dev:arm64) is there: build
# with -DOM_BUILD_TOOLS=OFF then.
set(OM_ARM64_SYSROOT "" CACHE PATH "Debian arm64 packages unpacked (cmake/arm64-sysroot.sh)")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES OM_ARM64_SYSROOT)

# Libraries and packages of arm64 only: that folder, the cross toolchain's
# own folder and the multiarch folders, never the build machine's x86-64
# libraries.
set(CMAKE_FIND_ROOT_PATH ${OM_ARM64_SYSROOT} /usr/${OM_CROSS_TRIPLE} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_PATH} "")
if(OM_ARM64_SYSROOT)
  # The .pc files of Debian's packages name /usr: pkg-config puts the
  # folder before each path.
  set(ENV{PKG_CONFIG_LIBDIR} ${OM_ARM64_SYSROOT}/usr/lib/${OM_CROSS_TRIPLE}/pkgconfig:${OM_ARM64_SYSROOT}/usr/share/pkgconfig)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} ${OM_ARM64_SYSROOT})
  foreach(lang C CXX)
    set(CMAKE_${lang}_STANDARD_INCLUDE_DIRECTORIES ${OM_ARM64_SYSROOT}/usr/include)
  endforeach()
  # -lpam and the libraries the linked ones need (libcups needs GnuTLS ...).
  set(om_arm64_libs ${OM_ARM64_SYSROOT}/usr/lib/${OM_CROSS_TRIPLE} ${OM_ARM64_SYSROOT}/lib/${OM_CROSS_TRIPLE})
  list(TRANSFORM om_arm64_libs PREPEND "-L" OUTPUT_VARIABLE om_arm64_dirs)
  list(TRANSFORM om_arm64_libs PREPEND "-Wl,-rpath-link," OUTPUT_VARIABLE om_arm64_links)
  list(JOIN om_arm64_dirs " " om_arm64_dirs)
  list(JOIN om_arm64_links " " om_arm64_links)
  foreach(kind EXE SHARED MODULE)
    set(CMAKE_${kind}_LINKER_FLAGS_INIT "${om_arm64_dirs} ${om_arm64_links}")
  endforeach()
  set(om_arm64_root ${OM_ARM64_SYSROOT})
else()
  set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${OM_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig)
  set(om_arm64_root /usr/${OM_CROSS_TRIPLE})
endif()

# Tests and test discovery run under the emulator, with that folder (its
# arm64 C and C++ libraries among the rest) or the cross toolchain's C
# library as the arm64 root. The tests that start the programs start them
# through it too (tests/CMakeLists.txt).
find_program(OM_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${OM_QEMU_AARCH64} -L ${om_arm64_root})
