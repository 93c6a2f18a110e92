#!/usr/bin/env bash
# dist/build-deb.sh - the Debian packages from this tree (make deb)
#
#   build-deb.sh <out-dir>
#
# dpkg-buildpackage writes its packages beside the source folder, so the
# tree is copied first (the files git knows of, committed or not; every
# file but build folders when this is no git checkout) into
# <out-dir>/output-module, and built there: the .deb, .buildinfo and
# .changes files land in <out-dir>, never in the folder above the checkout.
set -euo pipefail

out=$(realpath -m "$1")
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/.." && pwd)
src=$out/output-module

rm -rf "$out"
mkdir -p "$src"
cd "$source_dir"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard | xargs -0 -r tar -cf - --no-recursion -- | tar -xf - -C "$src"
else
  tar -cf - --exclude=./build --exclude='./build-*' --exclude=./.git . | tar -xf - -C "$src"
fi

cd "$src"
# No -dbgsym packages: the set installs with one apt line.
export DEB_BUILD_OPTIONS="parallel=${JOBS:-$(nproc)} noddebs ${DEB_BUILD_OPTIONS:-}"
dpkg-buildpackage -b -us -uc >"$out/build.log" 2>&1 || {
  tail -60 "$out/build.log"
  echo "FAIL: dpkg-buildpackage (log: $out/build.log)"
  exit 1
}
ls "$out"/*.deb
