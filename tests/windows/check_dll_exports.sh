#!/usr/bin/env bash
# tests/windows/check_dll_exports.sh - the DLL's export and import tables
#
# Reads output_module.dll with the mingw objdump and checks that
#   - it exports exactly the fourteen entry points, by name, with the ordinals
#     1 to 14 in alphabetical order of the names;
#   - it imports from system DLLs only (KERNEL32, msvcrt or the universal CRT,
#     ntdll), never from a compiler runtime DLL (libstdc++, libgcc,
#     libwinpthread), so that it loads on a stock Windows.
#
#   check_dll_exports.sh <output_module.dll> [more PE files to check imports of]
set -euo pipefail

objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
dll=$1
shift
failed=0

fail() {
  echo "FAIL: $*"
  failed=1
}

dump=$("$objdump" -p "$dll")

# Export table: "Ordinal Base n", then under "[Ordinal/Name Pointer] Table"
# one line per name, "[ i] Name" (binutils 2.40) or "[ i] +base[ o] hint Name".
base=$(awk '/^Ordinal Base/ { print $3; exit }' <<<"$dump")
[ -n "$base" ] || fail "no export table in $dll"
exports=$(awk -v base="${base:-1}" '
  /^\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
  on && /^[[:space:]]*\[/ {
    line = $0
    gsub(/[\[\]]/, " ", line)
    n = split(line, f, " ")
    if (f[2] == "+base") print f[3], f[n]; else print f[1] + base, f[n]
    next
  }
  on { on = 0 }
' <<<"$dump")

want="1 OutputClose
2 OutputComplete
3 OutputCompleteThree
4 OutputFlush
5 OutputFlushThree
6 OutputFormFeed
7 OutputFormFeedThree
8 OutputInit
9 OutputInitPart
10 OutputInitTwo
11 OutputOpen
12 OutputProduce
13 OutputProduceThree
14 OutputProduceTwo"

if [ "$exports" != "$want" ]; then
  fail "exports of $dll differ"
  diff <(echo "$want") <(echo "$exports") | sed 's/^/    /' || true
fi
name=$(awk '/^Name[[:space:]]/ { print $NF; exit }' <<<"$dump")
[ "$name" = "output_module.dll" ] || fail "the export table names the DLL '$name'"

# Import tables of the DLL and of any further image given.
for image in "$dll" "$@"; do
  imports=$("$objdump" -p "$image" | awk '/DLL Name:/ { print $3 }')
  [ -n "$imports" ] || fail "no import table in $image"
  while read -r import; do
    [ -n "$import" ] || continue
    case "${import,,}" in
      kernel32.dll | msvcrt.dll | ucrtbase.dll | ntdll.dll | api-ms-win-*.dll) ;;
      *) fail "$(basename "$image") imports $import, not a system DLL" ;;
    esac
  done <<<"$imports"
  echo "$(basename "$image") imports: $(echo $imports)"
done

if [ "$failed" -ne 0 ]; then
  echo "export/import check failed"
  exit 1
fi
echo "exports: 14 names, ordinals 1-14 in alphabetical order"
