#!/usr/bin/env bash
# tests/package/run_package_test.sh - install the module, build hosts against it
#
#   run_package_test.sh <build-dir>
#
# Builds the shared library in <build-dir>/lib, installs it with
# `cmake --install` into a fresh prefix, checks the installed files, and
# builds the C99 host tests/package/host.c against the installed tree by
# both routes a Linux host takes:
#   1. pkg-config --cflags --libs output-module
#   2. a CMake project with find_package(output_module)
# and runs each host (LD_LIBRARY_PATH to the prefix). The tools are installed
# too, each with a manual page made from its --help: they run from the prefix
# with the library installed beside them, and man finds their pages. The
# prefix is then moved to show that the installed pkg-config file and the
# tools follow their tree.
set -euo pipefail

build=$(realpath -m "$1")
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
cc=${CC:-cc}
strict=(-std=c99 -Wall -Wextra -Werror -pedantic)

fail() {
  echo "FAIL: $*"
  exit 1
}

# As configured by default: everything lands under the prefix given at
# install time (the filter too).
cmake -S "$source_dir" -B "$build/lib" -DCMAKE_BUILD_TYPE=Release \
  -DOM_BUILD_TESTS=OFF -DOM_BUILD_TOOLS=ON -DOM_BUILD_BENCH=OFF -UOM_CUPS_SERVERBIN >/dev/null
tools=(om-print om-dump om-render om-sample)
cmake --build "$build/lib" -j "${JOBS:-$(nproc)}" --target output_module "${tools[@]}" om_manpages \
  om-rastertoprn om-rastertoprn_manpage om-printer-app om-printer-app_manpage >/dev/null

rm -rf "$build/prefix" "$build/moved" "$build/consumer" "$build/bin"
mkdir -p "$build/bin"
prefix=$build/prefix
cmake --install "$build/lib" --prefix "$prefix" >/dev/null
outside=$(grep -v "^$prefix/" "$build/lib/install_manifest.txt" || true)
[ -z "$outside" ] || fail "cmake --install --prefix wrote outside the prefix: $outside"

for f in lib/liboutput_module.so lib/liboutput_module.so.1 lib/liboutput_module.so.1.0.0 \
         include/output_module.h lib/pkgconfig/output-module.pc \
         lib/cmake/output_module/output_moduleConfig.cmake \
         lib/cmake/output_module/output_moduleConfigVersion.cmake \
         lib/cmake/output_module/output_moduleTargets.cmake; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
soname=$(readelf -d "$prefix/lib/liboutput_module.so.1.0.0" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "liboutput_module.so.1" ] || fail "SONAME is '$soname'"
for t in "${tools[@]}"; do
  [ -x "$prefix/bin/$t" ] || fail "not installed: bin/$t"
  [ -f "$prefix/share/man/man1/$t.1" ] || fail "not installed: share/man/man1/$t.1"
done
# The front ends: the filter in CUPS's filter folder (root may run it:
# mode 0755), the PPD where CUPS's model search looks, the service unit.
for f in bin/om-printer-app lib/cups/filter/om-rastertoprn share/ppd/om/om-raster.ppd \
         lib/systemd/system/om-printer-app.service share/man/man1/om-printer-app.1 \
         share/man/man1/om-rastertoprn.1; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
[ "$(stat -c %a "$prefix/lib/cups/filter/om-rastertoprn")" = 755 ] || fail "the filter's mode is not 0755"
# The application runs from the prefix with no search path set, and the
# docs its usage names are installed (at the configured prefix's place).
usage=$(env -u LD_LIBRARY_PATH "$prefix/bin/om-printer-app" --help) || fail "bin/om-printer-app does not run: $usage"
doc=$(sed -n 's/^See \([^ ]*\) .*/\1/p' <<<"$usage")
case "$doc" in
  */share/doc/om-printer-app/printing.md) [ -f "$prefix/share/doc/om-printer-app/printing.md" ] ||
    fail "not installed: share/doc/om-printer-app/printing.md" ;;
  *) fail "om-printer-app --help names '$doc'" ;;
esac
[ -f "$prefix/share/doc/om-rastertoprn/printing.md" ] || fail "not installed: share/doc/om-rastertoprn/printing.md"
grep -q "^ExecStart=/usr/local/bin/om-printer-app server " "$prefix/lib/systemd/system/om-printer-app.service" ||
  fail "the unit does not start the installed program"
echo "installed into $prefix (SONAME $soname)"

# The tools run from the prefix, with no search path set: om-print loads the
# installed library; a page goes through all four.
check_tools() {
  local bin=$1 work=$2
  mkdir -p "$work"
  local version
  version=$(env -u LD_LIBRARY_PATH "$bin/om-print" --version)
  case "$version" in
    *"output module: $(dirname "$bin")/"*"liboutput_module.so.1 "*"(SONAME liboutput_module.so.1)"*) ;;
    *) fail "om-print from $bin does not load the installed library: $version" ;;
  esac
  env -u LD_LIBRARY_PATH "$bin/om-sample" --width 200 --height 100 -o "$work/page.png"
  env -u LD_LIBRARY_PATH "$bin/om-print" --mode cmyk -o "$work/page.prn" "$work/page.png"
  env -u LD_LIBRARY_PATH "$bin/om-dump" --summary "$work/page.prn" | grep -q '^total: 1 page' ||
    fail "om-dump from $bin"
  env -u LD_LIBRARY_PATH "$bin/om-render" -o "$work/preview.png" "$work/page.prn" >/dev/null
  [ -s "$work/preview.png" ] || fail "om-render from $bin wrote no preview"
}
check_tools "$prefix/bin" "$build/work"
echo "tools run from $prefix/bin"

# man finds each page by name, and it reads as the tool's --help: the same
# words in the same order (man adds its header and footer line).
for t in "${tools[@]}"; do
  page=$(MANPATH=$prefix/share/man man -w "$t") || fail "man does not find $t"
  [ "$page" = "$prefix/share/man/man1/$t.1" ] || fail "man finds $t at $page"
  shown=$(LC_ALL=C MANWIDTH=100 man -l "$page" 2>&1 | sed '1d;$d' | tr -s ' \n' '  ')
  help=$("$prefix/bin/$t" --help | tr -s ' \n' '  ')
  [ "${shown# }" = "${help# }" ] || fail "man $t differs from $t --help"
done
echo "man pages: ${tools[*]}"

# Runs a host built against the prefix; checks that it loads the installed
# library and passes.
run_host() {
  local host=$1 lib=$2
  readelf -d "$host" | grep -q 'NEEDED.*\[liboutput_module.so.1\]' || fail "$host does not need liboutput_module.so.1"
  LD_LIBRARY_PATH=$lib "$host"
}

# Route 1: pkg-config.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
version=$(pkg-config --modversion output-module)
flags=$(pkg-config --cflags --libs output-module)
echo "pkg-config output-module $version: $flags"
# shellcheck disable=SC2086
"$cc" "${strict[@]}" "$here/host.c" -o "$build/bin/host_pkgconfig" $flags
run_host "$build/bin/host_pkgconfig" "$prefix/lib"

# Route 2: find_package.
cmake -S "$here/consumer" -B "$build/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build/consumer" >/dev/null
run_host "$build/consumer/host" "$prefix/lib"

# A moved tree: the .pc file finds its prefix from where it lies.
mv "$prefix" "$build/moved"
export PKG_CONFIG_PATH=$build/moved/lib/pkgconfig
flags=$(pkg-config --cflags --libs output-module)
case "$flags" in
  *"$build/moved/"*) ;;
  *) fail "pkg-config flags after moving the prefix: $flags" ;;
esac
# shellcheck disable=SC2086
"$cc" "${strict[@]}" "$here/host.c" -o "$build/bin/host_moved" $flags
run_host "$build/bin/host_moved" "$build/moved/lib"
check_tools "$build/moved/bin" "$build/work-moved"
echo "package test passed"
