#!/usr/bin/env bash
# dist/windows-zip.sh - the Windows download (make dist-windows)
#
#   windows-zip.sh <windows-build-dir> <out-dir>
#
# Packs the cross-built DLL (make dist-windows builds it first) into
# <out-dir>/output-module-VERSION-windows-x64.zip:
#   bin/output_module.dll          the module (exports by name, ordinals 1-14)
#   lib/liboutput_module.dll.a     its import library (mingw-w64, GNU ld)
#   lib/output_module.def          the exports and ordinals (lib /def: makes
#                                  an import library for MSVC)
#   include/output_module.h        the C header
#   docs/hosts.md                  loading the DLL, and a minimal host
#   README.txt                     what is what
# The tools are not in it: they are built on POSIX interfaces (dlfcn,
# link.h, sockets, getopt) and on libpng and LittleCMS, which Debian does
# not ship for mingw-w64.
set -euo pipefail

win=$(realpath "$1")
out=$(realpath -m "$2")
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/.." && pwd)
version=$(sed -n 's/^project(output_module VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
name=output-module-$version-windows-x64
stage=$out/$name

rm -rf "$stage" "$out/$name.zip"
mkdir -p "$stage/bin" "$stage/lib" "$stage/include" "$stage/docs"
cp "$win/output_module.dll" "$stage/bin/"
cp "$win/liboutput_module.dll.a" "$stage/lib/"
cp "$source_dir/interface/output_module.def" "$stage/lib/"
cp "$source_dir/base/output_module.h" "$stage/include/"
cp "$source_dir/docs/hosts.md" "$stage/docs/"
cat >"$stage/README.txt" <<TEXT
Printer output module $version for 64-bit Windows

bin/output_module.dll       the module: 14 entry points, by name and by
                            ordinals 1-14; imports only system DLLs
lib/liboutput_module.dll.a  import library for mingw-w64 (gcc, clang)
lib/output_module.def       the exports and their ordinals; for MSVC:
                            lib /def:output_module.def /machine:x64
                                /out:output_module.lib
include/output_module.h     the C header
docs/hosts.md               loading the DLL, the entry points in use, and a
                            complete minimal host

Link:  x86_64-w64-mingw32-gcc host.c -Iinclude -Llib -loutput_module
Or load it at run time: LoadLibraryW(L"output_module.dll"), then
GetProcAddress for each entry point (docs/hosts.md).
TEXT
# Fixed times and order: the same build gives the same zip (zip keeps no
# time before 1980).
find "$stage" -exec touch -h -d "@${SOURCE_DATE_EPOCH:-315619200}" {} +
(cd "$out" && find "$name" -print | LC_ALL=C sort | zip -q -X -D "$name.zip" -@)
echo "$out/$name.zip"
