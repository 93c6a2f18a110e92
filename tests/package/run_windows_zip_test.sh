#!/usr/bin/env bash
# tests/package/run_windows_zip_test.sh - the Windows zip as a host gets it
#
#   run_windows_zip_test.sh <zip> <work-dir> [wine-prefix]
#
# Unpacks the zip of make dist-windows and checks that it holds exactly the
# DLL, the import library, the .def and the header (and its README); that
# the DLL's exports and imports are those of tests/windows; and that the C
# host of tests/package/host.c, compiled with mingw-w64 against the zip's
# header and linked with its import library alone, runs under Wine with the
# zip's DLL beside it and prints its page byte for byte; and that the
# minimal host of the zip's docs/hosts.md, built the same way, writes its
# 49-byte stream to standard output unchanged (binary mode: no CR before
# each 0x0A). The Wine prefix
# is the one the DLL tests set up (make test-windows), or a new one.
set -euo pipefail

zip=$(realpath "$1")
work=$(realpath -m "$2")
here=$(cd "$(dirname "$0")" && pwd)
prefix=$(realpath -m "${3:-$work/wineprefix}")

fail() {
  echo "FAIL: $*"
  exit 1
}

rm -rf "$work/unpacked" "$work/host"
mkdir -p "$work/unpacked" "$work/host"
unzip -q "$zip" -d "$work/unpacked"
top=$(find "$work/unpacked" -mindepth 1 -maxdepth 1)
expected='README.txt
bin/output_module.dll
docs/hosts.md
include/output_module.h
lib/liboutput_module.dll.a
lib/output_module.def'
contents=$(cd "$top" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$contents" = "$expected" ] || fail "the zip holds: $contents"
echo "$(basename "$zip"): $(tr '\n' ' ' <<<"$contents")"

"$here/../windows/check_dll_exports.sh" "$top/bin/output_module.dll"

cc=x86_64-w64-mingw32-gcc-win32
command -v "$cc" >/dev/null || cc=x86_64-w64-mingw32-gcc
"$cc" -std=c99 -Wall -Wextra -Werror -pedantic "$here/host.c" -I"$top/include" -L"$top/lib" -loutput_module \
  -o "$work/host/host.exe"
cp "$top/bin/output_module.dll" "$work/host/"
# The table whole before the search: grep -q stops reading at the match, and
# under pipefail objdump's SIGPIPE would fail the check.
imports=$(x86_64-w64-mingw32-objdump -p "$work/host/host.exe")
grep -q 'DLL Name: output_module.dll' <<<"$imports" || fail "host.exe does not import output_module.dll"

source "$here/../windows/wine.sh"
wine_start "$prefix" "$work"
cd "$work/host"
result=$(timeout 120 "$wine" host.exe </dev/null | tr -d '\r') || { echo "$result"; fail "host.exe under Wine"; }
echo "$result"
grep -qx '[0-9]* passed, 0 failed' <<<"$result" || fail "host.exe: $result"

# The documented minimal host, as a reader copies it from the zip's docs.
sed -n '/^## A minimal host in C/,/^## /p' "$top/docs/hosts.md" | sed -n '/^```c$/,/^```$/p' | sed '1d;$d' \
  >"$work/host/minimal.c"
grep -q 'OutputOpen' "$work/host/minimal.c" || fail "docs/hosts.md has no minimal host"
"$cc" -std=c99 -Wall -Wextra -Werror -pedantic "$work/host/minimal.c" -I"$top/include" -L"$top/lib" -loutput_module \
  -o "$work/host/minimal.exe"
timeout 120 "$wine" minimal.exe </dev/null >"$work/host/minimal.prn" || fail "minimal.exe under Wine"
# The stream the docs list: setup, page header, plane K, band 0 (line 0
# inked, lines 1-7 empty).
want='1b2862010001 1b2849010001 1b284a010008 1b284c01004b 1b2846140000000000 0a80 0080008000800080008000800080'
got=$(od -An -v -tx1 "$work/host/minimal.prn" | tr -d ' \n')
[ "$got" = "$(tr -d ' ' <<<"$want")" ] || fail "minimal.exe wrote $(stat -c %s "$work/host/minimal.prn") bytes: $got"
echo "minimal host of docs/hosts.md: 49 bytes as documented"
echo "windows zip test passed"
