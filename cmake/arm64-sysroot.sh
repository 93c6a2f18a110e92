#!/bin/bash
# cmake/arm64-sysroot.sh - the arm64 libraries of the front ends, unpacked
# into a folder of the build (never installed)
#
#   arm64-sysroot.sh ROOT PACKAGE...
#
# ROOT gets the arm64 (Debian architecture arm64) builds of the PACKAGEs and
# of every library they depend on, taken from Debian's own .deb files
# (apt-get download, checked against the archive's index like any apt
# download) and unpacked with dpkg-deb -x: headers, libraries and pkg-config
# files as under /usr, for the cross build (cmake/aarch64-linux-gnu.cmake,
# OM_ARM64_SYSROOT) and for qemu-aarch64 -L ROOT. Nothing on the machine
# changes: the machine's own amd64 packages stay as they are, where
# installing the arm64 ones through multiarch would need the same versions
# of libc6 and its friends on both sides.
#
# Only libraries are kept: programs (bin/, sbin/), /etc and /usr/share
# (but its pkgconfig/) are left out, so that a program under qemu reads
# the machine's own configuration and never finds an arm64 /bin/sh in
# ROOT. The .deb files stay in ROOT-debs/; ROOT/.packages lists the files
# ROOT was made from, and a ROOT made from the same files is kept as it is.
# Needs the arm64 architecture known to dpkg (make deps-arm64 adds it) and
# apt's package lists; downloads like apt-get does.
set -euo pipefail

if [ $# -lt 2 ]; then
    echo "usage: $0 ROOT PACKAGE..." >&2
    exit 2
fi
root=$(realpath -m "$1")
shift
debs="$root-debs"

# The recursive dependencies (Depends and Pre-Depends) of arm64 builds,
# less virtual names and the build tools some -dev packages ask for
# (dpkg-dev, perl, pkg-config and what they need): nothing the front ends
# link or load.
tools='^(dpkg|dpkg-dev|perl|perl-base|perl-modules-.*|tar|sed|patch|make|bzip2|xz-utils|install-info|debconf|cdebconf|pkg-config|pkgconf|pkgconf-bin|rpcsvc-proto|readline-common|sgml-base|xml-core|libc-dev-bin|libc6-dev|linux-libc-dev|libcrypt-dev|libnsl-dev|libtirpc-dev|libperl5\.[0-9]+|libdpkg-perl|libdebian-installer4|libnewt0\.52|libslang2|libtextwrap1|libpkgconf3|libreadline8|libgdbm6|libgdbm-compat4)$'
seeds=()
for p in "$@"; do seeds+=("$p:arm64"); done
mapfile -t packages < <(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
        --no-replaces --no-enhances "${seeds[@]}" |
    sed -n 's/^\([a-z0-9][a-z0-9.+-]*\):arm64$/\1/p' | grep -Ev "$tools" | sort -u)
if [ ${#packages[@]} -eq 0 ]; then
    echo "$0: no arm64 packages found for $* (dpkg --add-architecture arm64 and apt-get update first)" >&2
    exit 1
fi

# The files those packages come in (name_version_arm64.deb), listed in an
# empty folder (apt-get leaves out the files it finds in the current one).
uris() { (cd "$debs/.list" && apt-get download --print-uris "${packages[@]/%/:arm64}"); }
mkdir -p "$debs/.list"
listing=$(uris 2>/dev/null) || { apt-get update -qq && listing=$(uris); }
files=$(awk '{print $2}' <<<"$listing" | sort)
if [ -f "$root/.packages" ] && [ "$(cat "$root/.packages")" = "$files" ]; then
    echo "arm64 sysroot $root: up to date ($(wc -l <<<"$files") packages)"
    exit 0
fi

# Downloads the files not there yet (apt-get download names them as listed).
missing=()
for p in "${packages[@]}"; do
    file=$(awk -v p="$p" '{split($2, part, "_"); if (part[1] == p) print $2}' <<<"$listing")
    [ -n "$file" ] && [ -f "$debs/$file" ] || missing+=("$p:arm64")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "arm64 sysroot: downloading ${#missing[@]} packages into $debs"
    (cd "$debs" && apt-get download -q -o APT::Sandbox::User=root "${missing[@]}") ||
        { apt-get update -qq && (cd "$debs" && apt-get download -q -o APT::Sandbox::User=root "${missing[@]}"); }
fi

# Unpacked into a new folder, then put in place at once.
rm -rf "$root.new"
mkdir -p "$root.new"
while read -r file; do
    dpkg-deb -x "$debs/$file" "$root.new"
done <<<"$files"
(cd "$root.new" && rm -rf bin sbin usr/bin usr/sbin usr/games usr/libexec etc var &&
    find usr/share -mindepth 1 -maxdepth 1 ! -name pkgconfig -exec rm -rf {} +)
# Absolute links (/lib/... in a -dev package's libfoo.so) point into ROOT.
find "$root.new" -type l -lname '/*' -print0 | while IFS= read -r -d '' link; do
    target="$root.new$(readlink "$link")"
    ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$target")" "$link"
done
printf '%s\n' "$files" >"$root.new/.packages"
rm -rf "$root"
mv "$root.new" "$root"
echo "arm64 sysroot $root: $(wc -l <<<"$files") packages"
