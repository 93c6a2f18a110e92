# cmake/mingw-w64-x86_64.cmake - cross build of the module as a 64-bit Windows DLL
#
# Uses Debian's x86_64-w64-mingw32 compilers (packages g++-mingw-w64-x86-64,
# binutils-mingw-w64-x86-64). The "-win32" thread model is chosen: the module
# starts no threads, and this variant links the C and C++ runtimes statically
# without dragging in libwinpthread-1.dll, so the DLL and the test host import
# nothing but system DLLs (KERNEL32.dll, msvcrt.dll) and run on a stock Windows.
#
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(OM_MINGW_TRIPLE x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${OM_MINGW_TRIPLE}-gcc-win32 ${OM_MINGW_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${OM_MINGW_TRIPLE}-g++-win32 ${OM_MINGW_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${OM_MINGW_TRIPLE}-windres)
find_program(OM_MINGW_OBJDUMP NAMES ${OM_MINGW_TRIPLE}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${OM_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No runtime DLLs beside the system's: libgcc and libstdc++ go into each image.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
