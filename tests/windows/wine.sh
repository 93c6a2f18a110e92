# tests/windows/wine.sh - Wine for the DLL's tests (sourced by bash)
#
#   wine_start <prefix> <log-dir>
#
# Finds Wine's loader and server ($wine, $wineserver: the first of the
# names found on PATH or among the files of the installed wine packages),
# sets a headless environment with the Wine prefix <prefix> (64-bit, no
# debug output, no display, no Mono or Gecko), stops the wineserver when
# the script exits, and sets a fresh prefix up once (the slow part, up to
# a minute; its log goes to <log-dir>/wineboot.log).

wine_lookup() {
  local name
  for name in "$@"; do
    command -v "$name" && return
    dpkg-query -L wine wine64 2>/dev/null | grep -m1 "/$name\$" && return
  done
  return 0
}

wine_stop() {
  timeout 60 "$wineserver" -w 2>/dev/null || "$wineserver" -k 2>/dev/null || true
}

wine_start() {
  wine=$(wine_lookup wine wine64)
  wineserver=$(wine_lookup wineserver wineserver64)
  [ -x "$wine" ] || { echo "FAIL: no wine loader found"; exit 1; }
  [ -x "$wineserver" ] || { echo "FAIL: no wineserver found"; exit 1; }
  export WINEPREFIX=$1
  export WINEARCH=win64
  export WINEDEBUG=-all
  export DISPLAY=
  export WAYLAND_DISPLAY=
  export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
  trap wine_stop EXIT
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "setting up the Wine prefix $WINEPREFIX"
    if ! timeout 300 "$wine" wineboot -i >"$2/wineboot.log" 2>&1 </dev/null; then
      echo "FAIL: wineboot did not finish; log:"
      cat "$2/wineboot.log"
      exit 1
    fi
    timeout 60 "$wineserver" -w 2>/dev/null || true
  fi
}
