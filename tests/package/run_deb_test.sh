#!/usr/bin/env bash
# tests/package/run_deb_test.sh - the Debian packages as users get them
#
#   run_deb_test.sh <deb-dir> <work-dir>
#
# Run as root on a machine that may be changed (CI's is disposable): it
# installs the packages of <deb-dir> (make deb) into /usr and purges them
# again at the end, also after a failure; a run left half-way is cleaned up
# by the next. A lock keeps two runs on one machine apart.
#   1. lintian on every package: no errors and no warnings.
#   2. apt installs them all; the tools run from /usr/bin on the packaged
#      library; a host builds against liboutput-module-dev by pkg-config
#      and by find_package; every manual page is found, and the front
#      ends' pages name what their usage texts name.
#   3. cupstestppd passes on the installed PPD, finding the filter where
#      CUPS runs filters; a cupsd on a scratch configuration and port lists
#      the PPD (lpinfo -m, where cups-driverd is installed), and a CUPS
#      raster job printed through a queue made from it comes out byte for
#      byte as om-rastertoprn writes it when run by hand.
#   4. systemd-analyze verify accepts the unit; the application started as
#      the unit starts it (its user, groups, environment, folders, umask
#      and command line; systemd itself need not run) serves IPP on
#      loopback only, takes root's commands through the service's socket,
#      prints to the service's file: folder, and stops on SIGTERM.
#   5. apt purge removes every file the packages installed, the service's
#      folders and the unit's enablement.
set -euo pipefail

debs=$(realpath "$1")
work=$(realpath -m "$2")
here=$(cd "$(dirname "$0")" && pwd)
packages=(liboutput-module1 liboutput-module-dev output-module-tools om-printer-app om-rastertoprn)
unit=/lib/systemd/system/om-printer-app.service
apt_get=(apt-get -o DPkg::Lock::Timeout=900 -y -q)

fail() {
  echo "FAIL: $*"
  exit 1
}

[ "$(id -u)" = 0 ] || fail "the package test installs packages: run it as root"
for p in "${packages[@]}"; do
  ls "$debs/${p}_"*.deb >/dev/null 2>&1 || fail "no package $p in $debs (make deb)"
done

exec 9>/run/lock/om-deb-test.lock
flock -w 1800 9 || fail "another package test holds /run/lock/om-deb-test.lock"

# ---- clean-up, also of a run left half-way ---------------------------------
cupsd_pid=
service_pid=
stop_pid() {
  local pid=$1 i
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 0
  kill "$pid" 2>/dev/null || true
  for i in $(seq 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
}
purge() {
  local installed=() p
  for p in "${packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 && installed+=("$p")
  done
  if [ ${#installed[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive "${apt_get[@]}" purge "${installed[@]}" >"$work/purge.log" 2>&1 ||
      { cat "$work/purge.log"; return 1; }
  fi
}
cleanup() {
  stop_pid "$service_pid"
  stop_pid "$cupsd_pid"
  [ -L /run/om-printer-app.sock ] && rm -f /run/om-printer-app.sock
  rm -rf /run/om-printer-app
  purge || true
}
trap cleanup EXIT

rm -rf "$work"
mkdir -p "$work"
purge

# ---- 1. lintian ------------------------------------------------------------
debfiles=()
for p in "${packages[@]}"; do debfiles+=("$(ls "$debs/${p}_"*.deb)"); done
echo "lintian: ${debfiles[*]##*/}"
if ! lintian --fail-on error,warning "${debfiles[@]}" >"$work/lintian.txt" 2>&1; then
  cat "$work/lintian.txt"
  fail "lintian reports errors or warnings"
fi
grep -v '^running with root privileges' "$work/lintian.txt" || true

# ---- 2. install; the tools and the development files ----------------------
DEBIAN_FRONTEND=noninteractive "${apt_get[@]}" install --no-install-recommends "${debfiles[@]}" \
  >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "apt install"; }
for p in "${packages[@]}"; do dpkg-query -L "$p"; done | sort -u >"$work/files.txt"
echo "installed: ${packages[*]} ($(wc -l <"$work/files.txt") paths)"

libdir=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
version=$(env -u LD_LIBRARY_PATH /usr/bin/om-print --version)
case "$version" in
  *"liboutput_module.so.1 -> $libdir/liboutput_module.so.1.0.0 (SONAME liboutput_module.so.1)"*) ;;
  *) fail "om-print does not load the packaged library: $version" ;;
esac
for t in om-print om-dump om-render om-sample om-printer-app /usr/lib/cups/filter/om-rastertoprn; do
  readelf -d "$(command -v "$t")" | grep -q -E 'RPATH|RUNPATH' && fail "$t carries a library search path"
  readelf -d "$(command -v "$t")" | grep -q 'NEEDED.*\[liboutput_module\.so\.1\]' || continue
  loaded=$(ldd "$(command -v "$t")" | sed -n 's/.*liboutput_module\.so\.1 => \([^ ]*\) .*/\1/p')
  [ -n "$loaded" ] && [ "$(realpath "$loaded")" = "$libdir/liboutput_module.so.1.0.0" ] ||
    fail "$t does not load $libdir/liboutput_module.so.1.0.0 (but '$loaded')"
done
om-sample --width 400 --height 300 -o "$work/page.png"
om-print --mode cmyk -o "$work/page.prn" "$work/page.png"
om-dump --summary "$work/page.prn" | grep -q '^total: 1 page' || fail "om-dump on om-print's stream"
om-render -o "$work/preview.png" "$work/page.prn" >/dev/null
[ -s "$work/preview.png" ] || fail "om-render wrote no preview"
echo "tools run from /usr/bin on $libdir/liboutput_module.so.1"

cc -std=c99 -Wall -Wextra -Werror -pedantic "$here/host.c" -o "$work/host_pkgconfig" \
  $(pkg-config --cflags --libs output-module)
"$work/host_pkgconfig"
cmake -S "$here/consumer" -B "$work/consumer" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/consumer" >/dev/null
"$work/consumer/host"
echo "liboutput-module-dev: hosts built by pkg-config and find_package"

for t in om-print om-dump om-render om-sample om-printer-app om-rastertoprn; do
  [ "$(man -w "$t")" = "/usr/share/man/man1/$t.1.gz" ] || fail "man does not find $t"
done
# The front ends' pages name every server option and sub-command of
# om-printer-app's usage, and the filter's arguments.
page=$(LC_ALL=C MANWIDTH=200 man om-printer-app 2>/dev/null)
usage=$(om-printer-app --help)
names=$(sed -n 's/^  \([a-z-]*\)=.*/\1/p' <<<"$usage")
names+=" $(sed -n '/^Sub-commands:/,/^$/p' <<<"$usage" | sed 's/Sub-commands://' | tr -d ',.')"
for n in $names; do grep -q -w -e "$n" <<<"$page" || fail "man om-printer-app does not name '$n'"; done
page=$(LC_ALL=C MANWIDTH=200 man om-rastertoprn 2>/dev/null)
usage=$(/usr/lib/cups/filter/om-rastertoprn 2>&1 || true)
for n in $(sed 's/^Usage: [^ ]* //; s/[][]//g' <<<"$usage" | tr 'a-z' 'A-Z'); do
  grep -q -w -e "$n" <<<"$page" || fail "man om-rastertoprn does not name '$n'"
done
echo "manual pages: the tools', om-printer-app's and om-rastertoprn's"
# The docs: where om-printer-app --help points, as it names it; the
# filter's package ships them too and suggests the prefilters.
doc=$(om-printer-app --help | sed -n 's/^See \([^ ]*\) .*/\1/p')
[ "$doc" = /usr/share/doc/om-printer-app/printing.md ] && [ -f "$doc" ] ||
  fail "om-printer-app --help points to '$doc', which is not installed"
[ -f /usr/share/doc/om-rastertoprn/printing.md ] || fail "om-rastertoprn installs no docs"
dpkg-query -W -f '${Suggests}' om-rastertoprn | grep -q -w cups-filters || fail "om-rastertoprn does not suggest cups-filters"
echo "docs: $doc, /usr/share/doc/om-rastertoprn/printing.md"

# ---- 3. CUPS: the PPD, the filter, a queue -------------------------------
ppd=/usr/share/ppd/om/om-raster.ppd
result=$(env -u CUPS_SERVERBIN -u CUPS_DATADIR cupstestppd "$ppd" 2>&1) || { echo "$result"; fail "cupstestppd"; }
echo "$result"

# A port nothing listens on (IPv4 or IPv6).
port_in_use() {
  local hex
  hex=$(printf ':%04X' "$1")
  awk -v p="$hex" '$4 == "0A" && $2 ~ p"$" { found = 1 } END { exit !found }' /proc/net/tcp /proc/net/tcp6
}
port=
for candidate in $(seq 18631 18731); do
  if ! port_in_use "$candidate"; then port=$candidate; break; fi
done
[ -n "$port" ] || fail "no free port in 18631-18731 for the scratch cupsd"

conf=$work/cups
mkdir -p "$conf"/{spool/tmp,cache,state,log}
cat >"$conf/cupsd.conf" <<EOF
Listen 127.0.0.1:$port
Browsing No
LogLevel debug
DefaultAuthType None
WebInterface No
<Location />
  Order allow,deny
  Allow from 127.0.0.1
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
EOF
cat >"$conf/cups-files.conf" <<EOF
ServerRoot $conf
RequestRoot $conf/spool
TempDir $conf/spool/tmp
CacheDir $conf/cache
StateDir $conf/state
ErrorLog $conf/log/error_log
AccessLog $conf/log/access_log
PageLog $conf/log/page_log
Printcap $conf/printcap
FileDevice Yes
EOF
chmod 0755 "$work" "$conf"
cupsd -f -c "$conf/cupsd.conf" -s "$conf/cups-files.conf" >"$conf/log/cupsd.out" 2>&1 &
cupsd_pid=$!
server=127.0.0.1:$port
for i in $(seq 100); do
  lpstat -h "$server" -r 2>/dev/null | grep -q 'is running' && break
  kill -0 "$cupsd_pid" 2>/dev/null || { cat "$conf/log/cupsd.out" "$conf/log/error_log" 2>/dev/null; fail "cupsd did not start"; }
  sleep 0.1
done
lpstat -h "$server" -r 2>/dev/null | grep -q 'is running' || fail "cupsd does not answer on $server"

# lpinfo -m and lpadmin -m ask cups-driverd, which Debian ships only in the
# cups package, together with CUPS's own printer drivers: this project does
# not install it. Where it is there, the model list must name the PPD;
# otherwise the queue is made from the installed PPD file itself.
out=$work/cups-out.prn
if [ -x /usr/lib/cups/daemon/cups-driverd ]; then
  model=$(lpinfo -h "$server" -m | awk '$1 ~ /om-raster\.ppd$/ { print $1 }')
  [ "$model" = lsb/usr/om/om-raster.ppd ] || { lpinfo -h "$server" -m; fail "lpinfo -m does not list the PPD"; }
  echo "cupsd on $server lists $model"
  lpadmin -h "$server" -p om-test -E -v "file://$out" -m "$model"
else
  echo "lpinfo -m skipped: no cups-driverd (package cups); the queue gets $ppd by file"
  lpadmin -h "$server" -p om-test -E -v "file://$out" -P "$ppd"
fi
# A CUPS raster page, CMYK 8-bit at 150 dpi, as the PPD's ColorModel=CMYK
# makes Ghostscript write it: a few shapes in each ink.
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=cups -r150 -sPAPERSIZE=a4 -o "$work/page.ras" \
  -c '<</cupsColorOrder 0/cupsColorSpace 6/cupsBitsPerColor 8>>setpagedevice' \
  -c '1 0 0 0 setcmykcolor 72 500 200 200 rectfill 0 1 0 0 setcmykcolor 150 560 200 150 rectfill' \
  -c '0 0 0.5 0 setcmykcolor 72 72 450 100 rectfill 0 0 0 1 setcmykcolor /Helvetica findfont 48 scalefont setfont 72 300 moveto (Output module) show showpage' \
  2>"$work/gs.log"
job=$(lp -h "$server" -d om-test -o document-format=application/vnd.cups-raster "$work/page.ras")
job=${job#request id is }
job=${job%% *}
for i in $(seq 300); do
  lpstat -h "$server" -W completed -o om-test 2>/dev/null | grep -q "^$job " && break
  sleep 0.1
done
lpstat -h "$server" -W completed -o om-test | grep -q "^$job " ||
  { grep -E 'om-rastertoprn|Job' "$conf/log/error_log" | tail -30; fail "job $job did not complete"; }
/usr/lib/cups/filter/om-rastertoprn 1 root page 1 '' "$work/page.ras" >"$work/by-hand.prn" 2>"$work/by-hand.log"
[ -s "$out" ] || fail "the queue wrote nothing to $out"
cmp "$out" "$work/by-hand.prn" || fail "the queue's stream differs from om-rastertoprn's by hand"
om-dump --summary "$out" | grep -q '^total: 1 page' || fail "om-dump on the queue's stream"
echo "queue om-test: job $job, $(stat -c %s "$out") bytes, the same as om-rastertoprn by hand"
stop_pid "$cupsd_pid"
cupsd_pid=

# ---- 4. the system service ---------------------------------------------------
verify=$(systemd-analyze verify "$unit" 2>&1) || { echo "$verify"; fail "systemd-analyze verify $unit"; }
[ -z "$verify" ] || { echo "$verify"; fail "systemd-analyze verify has remarks on $unit"; }
echo "systemd-analyze verify $unit: no remarks"
# After Avahi (printers are announced at start); USB printers through
# usblp are the kernel's class "usb" (major 180), libusb's "usb_device".
grep -q '^After=.*avahi-daemon\.service' "$unit" || fail "the unit does not start after avahi-daemon.service"
for class in usb usb_device; do
  grep -q "^DeviceAllow=char-$class rw\$" "$unit" || fail "the unit does not allow char-$class"
done
grep -q 'char-usbmisc' "$unit" && fail "the unit names char-usbmisc, which no device class is"

# The unit's settings, as systemd reads them (one value a key; Exec* lines
# as they stand).
setting() { sed -n "s/^$1=//p" "$unit"; }
user=$(setting User)
group=$(setting Group)
groups=$(setting SupplementaryGroups)
umask_value=$(setting UMask)
workdir=$(setting WorkingDirectory)
exec_start=$(setting ExecStart)
runtime=/run/$(setting RuntimeDirectory)
runtime_mode=$(setting RuntimeDirectoryMode)
state=/var/lib/$(setting StateDirectory)
state_mode=$(setting StateDirectoryMode)
getent passwd "$user" >/dev/null || fail "the package made no user $user"
home=$(getent passwd "$user" | cut -d: -f6)
port=$(sed -n 's/.*-o server-port=\([0-9]*\).*/\1/p' <<<"$exec_start")
[ -n "$port" ] || fail "the unit names no server-port"
for i in $(seq 60); do port_in_use "$port" || break; sleep 1; done
port_in_use "$port" && fail "port $port (the unit's) is taken"

# What systemd does before ExecStart: the runtime and state folders, owned
# by the user; the environment it gives a system service.
install -d -o "$user" -g "$group" -m "$runtime_mode" "$runtime"
install -d -o "$user" -g "$group" -m "$state_mode" "$state"
env_vars=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8
          HOME="$home" USER="$user" LOGNAME="$user" SHELL=/usr/sbin/nologin
          RUNTIME_DIRECTORY="$runtime" STATE_DIRECTORY="$state")
while read -r assignment; do env_vars+=("$assignment"); done < <(setting Environment)
(
  cd "$workdir"
  umask "$umask_value"
  exec env -i "${env_vars[@]}" setpriv --reuid="$user" --regid="$group" --groups="${groups// /,}" \
    --no-new-privs --inh-caps=-all --bounding-set=-all -- sh -c "exec $exec_start"
) >"$work/service.log" 2>&1 &
service_pid=$!
while read -r command; do sh -c "${command#+}"; done < <(setting ExecStartPost)

for i in $(seq 100); do
  port_in_use "$port" && [ -S "$runtime/om-printer-app.sock" ] && break
  kill -0 "$service_pid" 2>/dev/null || { cat "$work/service.log"; fail "the service stopped"; }
  sleep 0.1
done
[ "$(stat -c %U "/proc/$service_pid")" = "$user" ] || fail "the service does not run as $user"
for g in ${groups}; do
  awk -v g="$(getent group "$g" | cut -d: -f3)" '$1 == "Groups:" { for (i = 2; i <= NF; ++i) if ($i == g) found = 1 }
    END { exit !found }' "/proc/$service_pid/status" || fail "the service lacks the group $g"
done
# Loopback only: every listening socket on the port is 127.0.0.1 or ::1.
listeners=$(awk -v p="$(printf ':%04X' "$port")" '$4 == "0A" && $2 ~ p"$" { print $2 }' /proc/net/tcp /proc/net/tcp6)
[ -n "$listeners" ] || fail "nothing listens on port $port"
for l in $listeners; do
  case "$l" in
    0100007F:*|00000000000000000000000001000000:*) ;;
    *) fail "the service listens beyond loopback: $l" ;;
  esac
done
echo "service: pid $service_pid as $user, IPP on loopback port $port, socket $runtime/om-printer-app.sock"

# Root's commands reach the service through its socket (no server of their
# own), and the printer prints to the service's output folder.
output=/var/spool/om-printer-app/output
om-printer-app add -d pkg-test -m om_k -v "file://$output" || fail "om-printer-app add as root"
om-printer-app printers | grep -qx pkg-test || fail "the service does not list the printer added"
[ -L /run/om-printer-app.sock ] || fail "root's command replaced the link to the service's socket"
ipptool -t -f "$work/page.png" "ipp://127.0.0.1:$port/ipp/print/pkg-test" \
  /usr/share/cups/ipptool/print-job.test >"$work/ipptool.log" 2>&1 || { cat "$work/ipptool.log"; fail "ipptool print-job"; }
for i in $(seq 300); do
  grep -q '\[Job [0-9]*\] Completed' "$work/service.log" && break
  sleep 0.1
done
printed=$(find "$output" -name '*.prn' -size +0 | head -1)
[ -n "$printed" ] || { tail -20 "$work/service.log"; fail "no job reached $output"; }
[ "$(stat -c %U "$printed")" = "$user" ] || fail "$printed is not written by $user"
om-dump --summary "$printed" | grep -q '^total: 1 page' || fail "om-dump on the service's output"
echo "printed over IPP on loopback: $printed ($(stat -c %s "$printed") bytes)"

om-printer-app status >/dev/null || fail "om-printer-app status as root"
# Stopped as systemd stops it: SIGTERM. (Not by the shutdown sub-command,
# whose connection PAPPL 1.3.1 may log after freeing the system.)
kill -TERM "$service_pid"
for i in $(seq 300); do kill -0 "$service_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$service_pid" 2>/dev/null && fail "the service did not stop within 30 s of SIGTERM"
status=0
wait "$service_pid" || status=$?
[ "$status" = 0 ] || [ "$status" = 143 ] || fail "the service exited with status $status on SIGTERM"
service_pid=
while read -r command; do sh -c "${command#+}"; done < <(setting ExecStopPost)
[ -L /run/om-printer-app.sock ] && fail "ExecStopPost left the link /run/om-printer-app.sock"
[ -s "$state/om-printer-app.state" ] || fail "the service kept no state in $state"
rm -rf "$runtime"
echo "service stopped by SIGTERM; state in $state"

# ---- 5. purge -------------------------------------------------------------
purge || fail "apt purge"
left=()
while read -r path; do
  [ -e "$path" ] || [ -L "$path" ] || continue
  # A folder stays when another package or other files keep it.
  if [ -d "$path" ]; then
    dpkg-query -S "$path" >/dev/null 2>&1 && continue
    [ -n "$(ls -A "$path")" ] && continue
  fi
  left+=("$path")
done <"$work/files.txt"
for path in /var/lib/om-printer-app /var/spool/om-printer-app /run/om-printer-app \
            /etc/systemd/system/multi-user.target.wants/om-printer-app.service; do
  [ -e "$path" ] || [ -L "$path" ] && left+=("$path")
done
[ ${#left[@]} -eq 0 ] || fail "apt purge left: ${left[*]}"
echo "apt purge removed every file"
echo "deb package test passed"
