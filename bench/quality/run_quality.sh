#!/bin/bash
# bench/quality/run_quality.sh - the print-quality benchmark (make quality)
#
#   run_quality.sh BUILD_DIR [PARTS]
#
# BUILD_DIR  a Release build with bench/quality/quality_bench and bin/om-print,
#            om-render, om-rastertoprn and om-printer-app
# PARTS      "halftones front-ends" (default), or one of them
#
# halftones   quality_bench's table: the generated inputs and two text pages
#             Ghostscript draws (300 and 600 dpi, anti-aliased) through the
#             raster path's error diffusion and ordered dither, next to a
#             textbook Floyd-Steinberg and an 8x8 Bayer dither
# front-ends  one page (a photo-like image, colour ramps to black, a grey
#             ramp, four patches; 4 x 6 in at 300 dpi) printed
#               print    by om-print from its PNG (--mode cmyk),
#               filter   by om-rastertoprn from the CUPS raster Ghostscript
#                        makes of its PDF with the PPD's default colour model,
#               app      by om-printer-app (a four-plane printer) from its PDF,
#             each stream drawn back by om-render, compared with om-print's
#             in CIELAB (quality_bench compare).
# Not a test: it prints figures and their goals, and fails only when a
# step could not run. Everything happens in a scratch folder, removed at
# the end (QUALITY_KEEP=DIR in the environment: moved there instead, with
# the pages, streams and drawn-back planes); the server listens on a free
# loopback port.
set -euo pipefail

BUILD=$(cd "${1:?usage: run_quality.sh BUILD_DIR [PARTS]}" && pwd)
PARTS=${2:-halftones front-ends}
HERE=$(cd "$(dirname "$0")" && pwd)
BENCH=$BUILD/bench/quality/quality_bench
BIN=$BUILD/bin
PPD=$HERE/../../filter/om-raster.ppd
WORK=$(mktemp -d "${TMPDIR:-/tmp}/om-quality.XXXXXX")
SERVER_PID=
cleanup() {
  if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>>"$WORK/quiet.log" || true; wait "$SERVER_PID" 2>>"$WORK/quiet.log" || true; fi
  if [ -n "${QUALITY_KEEP:-}" ]; then rm -rf "$QUALITY_KEEP" && mv "$WORK" "$QUALITY_KEEP"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT

gs_run() { gs -q -dSAFER -dBATCH -dNOPAUSE "$@" >>"$WORK/quiet.log" 2>&1; }

if [[ " $PARTS " == *" halftones "* ]]; then
  text=()
  if command -v gs >/dev/null; then
    # Body text, small print and a heading, in Ghostscript's own fonts.
    cat >"$WORK/text.ps" <<'PS'
%!PS
<< /PageSize [288 144] >> setpagedevice
/Times-Roman findfont 12 scalefont setfont
18 120 moveto (Halftones without artefacts: text at 12 pt.) show
/Helvetica findfont 8 scalefont setfont
18 104 moveto (Small print at 8 pt, sans serif: 0123456789 ABCDEFGH abcdefgh.) show
/Helvetica findfont 6 scalefont setfont
18 94 moveto (Six point print: the finest a page of terms and conditions holds, in grey ink too.) show
0.5 setgray 18 84 moveto (Grey 50 % text at six points, which the halftone must keep whole.) show
0 setgray /Times-Bold findfont 24 scalefont setfont
18 50 moveto (Heading 24 pt) show
0.25 setgray /Helvetica-Bold findfont 18 scalefont setfont
18 22 moveto (Grey heading 18 pt) show
showpage
PS
    for dpi in 300 600; do
      gs_run -sDEVICE=pgmraw -r$dpi -dTextAlphaBits=4 -dGraphicsAlphaBits=4 -o "$WORK/text$dpi.pgm" "$WORK/text.ps"
      text+=(--text$dpi "$WORK/text$dpi.pgm")
    done
  fi
  "$BENCH" halftones "${text[@]}"
  echo
fi

if [[ " $PARTS " == *" front-ends "* ]]; then
  "$BENCH" page "$WORK"
  # The PDF keeps the image's pixels (no JPEG, no resampling).
  gs_run -sDEVICE=pdfwrite -dAutoFilterColorImages=false -sColorImageFilter=FlateEncode \
    -dDownsampleColorImages=false -o "$WORK/page.pdf" "$WORK/page.ps"

  # om-print from the PNG.
  "$BIN/om-print" -q --mode cmyk -o "$WORK/print.prn" "$WORK/page.png" 2>>"$WORK/quiet.log" || echo "om-print failed" >&2

  # The filter from the CUPS raster of the PDF, set up by the PPD's code for
  # its default colour model, 300 dpi and 4 x 6 in.
  ppd_code() {   # $1 option, $2 choice: the choice's PostScript code
    awk -v start="*$1 $2/" 'index($0, start) == 1 { sub(/^[^"]*"/, ""); sub(/"[^"]*$/, ""); print; exit }' "$PPD"
  }
  model=$(awk '/^\*DefaultColorModel:/ {print $2; exit}' "$PPD")
  { ppd_code ColorModel "$model"; ppd_code Resolution 300dpi; ppd_code PageSize 4x6; } >"$WORK/setup.ps"
  if gs_run -sDEVICE=cups -r300 -o "$WORK/page.ras" "$WORK/setup.ps" "$WORK/page.pdf"; then
    "$BIN/om-rastertoprn" 1 quality page 1 '' "$WORK/page.ras" >"$WORK/filter.prn" 2>>"$WORK/quiet.log" ||
      echo "om-rastertoprn failed" >&2
  else
    echo "Ghostscript's CUPS raster failed" >&2
  fi

  # The printer application from the PDF.
  port=$((20000 + $$ % 20000))
  while ss -ltn | grep -q ":$port "; do port=$((port + 1)); done
  mkdir -p "$WORK/app/out"
  ln -s "$BIN/om-printer-app" "$WORK/app/omquality$$"
  ( cd "$WORK/app" && exec "./omquality$$" server -o server-port=$port -o spool-directory="$WORK/app/spool" \
      -o state-file="$WORK/app/state" -o log-file="$WORK/app/log" -o log-level=warn >"$WORK/app/server.out" 2>&1 ) &
  SERVER_PID=$!
  for ((i = 0; i < 200; i++)); do ss -ltn | grep -q "127.0.0.1:$port " && break; sleep 0.1; done
  (cd "$WORK/app" && "./omquality$$" add -d cmyk -m om_cmyk -v "file://$WORK/app/out" >>"$WORK/quiet.log" 2>&1) ||
    echo "the printer application did not add its printer" >&2
  cat >"$WORK/print.test" <<TEST
{
 OPERATION Print-Job
 GROUP operation-attributes-tag
 ATTR charset attributes-charset utf-8
 ATTR naturalLanguage attributes-natural-language en
 ATTR uri printer-uri \$uri
 ATTR name requesting-user-name quality
 ATTR mimeMediaType document-format application/pdf
 ATTR name job-name page
 GROUP job-attributes-tag
 ATTR keyword media na_index-4x6_4x6in
 ATTR resolution printer-resolution 300dpi
 FILE $WORK/page.pdf
 STATUS successful-ok
}
{
 OPERATION Get-Job-Attributes
 GROUP operation-attributes-tag
 ATTR charset attributes-charset utf-8
 ATTR naturalLanguage attributes-natural-language en
 ATTR uri printer-uri \$uri
 ATTR integer job-id \$job-id
 ATTR name requesting-user-name quality
 ATTR keyword requested-attributes job-state
 STATUS successful-ok
 DELAY "0,0.05"
 EXPECT job-state WITH-VALUE >5 REPEAT-NO-MATCH
 REPEAT-LIMIT 2400
 DISPLAY job-state
}
TEST
  state=$(ipptool -T 60 -c "ipp://127.0.0.1:$port/ipp/print/cmyk" "$WORK/print.test" 2>>"$WORK/quiet.log" | tail -1) || true
  [ "$state" = completed ] || echo "the printer application's job: ${state:-did not end}" >&2
  for f in "$WORK"/app/out/page-*.prn; do [ -e "$f" ] && cp "$f" "$WORK/app.prn"; done

  routes=()
  for route in print filter app; do
    if [ -s "$WORK/$route.prn" ] &&
      "$BIN/om-render" --planes --width 1200 --height 1800 -o "$WORK/$route.png" "$WORK/$route.prn" >>"$WORK/quiet.log" 2>&1; then
      routes+=("$WORK/$route")
    else
      echo "no page from the $route route (see its log)" >&2
    fi
  done
  [ ${#routes[@]} -ge 2 ] || { cat "$WORK/quiet.log" >&2; exit 1; }
  "$BENCH" compare 1200 1800 "${routes[@]}"
fi
