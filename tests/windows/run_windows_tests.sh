#!/usr/bin/env bash
# tests/windows/run_windows_tests.sh - the DLL's tests (make test-windows)
#
#   run_windows_tests.sh <windows-build-dir> <linux-build-dir> [jobs [dll...]]
#
# 1. Checks the DLL's export and import tables (check_dll_exports.sh).
# 2. Writes the digests of the generated jobs through the Linux library.
# 3. Runs the Windows host under Wine, headless, in a Wine prefix of its own
#    inside the Windows build directory: it loads the DLL, checks the exports
#    by name and ordinal, the two-line one-plane page, stubs and refusals, and runs the
#    same jobs, whose digests must equal the Linux ones.
# 4. Runs the host again for each further DLL given (the same module built
#    with its line kernels forced to one path, -DOM_SIMD): its exports and
#    its streams must be the same.
# Every Wine step runs under a time limit, so a stuck Wine fails the test
# instead of hanging it.
set -euo pipefail

win=$(realpath "$1")
linux=$(realpath "$2")
jobs=${3:-300}
shift $(( $# < 3 ? $# : 3 ))
here=$(cd "$(dirname "$0")" && pwd)

dll=$win/output_module.dll
host=$win/tests/windows/om_windows_host.exe
"$here/check_dll_exports.sh" "$dll" "$host"
# Further DLLs are copied beside the host under names of their own.
extra=()
for other in "$@"; do
  name=output_module-$(basename "$(dirname "$other")").dll
  "$here/check_dll_exports.sh" "$other" "$host"
  cp "$other" "$win/$name"
  extra+=("$name")
done

digests=$win/linux_digests.txt
"$linux/tests/windows/om_jobs_linux" "$jobs" "$digests"

# Wine, headless, in a prefix of its own inside the Windows build directory.
source "$here/wine.sh"
wine_start "$win/wineprefix" "$win"

# Paths relative to the build directory: ".\output_module.dll" makes
# LoadLibrary take the file named, not one found along the search path.
cd "$win"
status=0
for name in output_module.dll "${extra[@]}"; do
  echo "Windows host: $name"
  set +e
  timeout 600 "$wine" tests/windows/om_windows_host.exe ".\\$name" linux_digests.txt </dev/null
  rc=$?
  set -e
  [ "$rc" -ne 124 ] || echo "FAIL: the Windows host did not finish within 600 s ($name)"
  [ "$rc" -eq 0 ] || status=$rc
done
exit "$status"
