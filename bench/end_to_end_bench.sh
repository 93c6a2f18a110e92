#!/bin/bash
# bench/end_to_end_bench.sh - the whole printing path, page in to stream out
#
# Usage: end_to_end_bench.sh BUILD_DIR [RUNS] [PARTS]
#   BUILD_DIR  a Release build with bin/om-rastertoprn and bin/om-printer-app
#   RUNS       timed runs per case (default 5); medians and ranges are shown
#   PARTS      "filter app many" (default), or some of "filter app many memory"
#
# One A4 page (bench/e2e_page.ps: text, lines, a photo), made a PDF by
# ps2pdf, at 300 and 600 dpi in K, CMY and CMYK, with error diffusion and
# ordered dither:
#   filter  Ghostscript renders the PDF to CUPS raster (8 bits a colour) and
#           om-rastertoprn prints that raster; each case's filter time next
#           to Ghostscript's rendering time, measured in the same run, and
#           next to the floor of any filter that reads a file: one read
#           pass over the raster (wc -l, which reads it with read() as the
#           filter does and counts with vector code). Then the way CUPS
#           runs the filter: Ghostscript's raster piped into it, the two at
#           once, next to Ghostscript alone writing the raster to a file
#           (what printing with the filter adds to rendering).
#   app     one om-printer-app server on a loopback port with one printer
#           per driver; each PDF job is timed from Print-Job to the job's
#           completed state (one ipptool run submits it and asks its state
#           every 5 ms; the same client's run of one small request, just
#           before, is taken off as the client's own time), next to
#           Ghostscript alone rendering the same PDF to PWG raster with the
#           options the application gives it (resolution, colour space,
#           the A4 medium fixed, the page fitted), so the same raster. The
#           application's time includes that rendering. Each job comes
#           right after a Ghostscript run of its own; besides the ratio of
#           the medians, the median of those pairs' ratios is shown, which
#           a changing load on the machine disturbs less.
#   many    the same server: four printers printing a job each at once,
#           against one printer printing the four jobs (pages a second; the
#           four jobs are submitted at once either way, each by a client of
#           its own that then waits for it); next to it the ceiling of the
#           machine: four Ghostscripts rendering the page at once against
#           the four one after the other
#   memory  the server's resident memory over 100 jobs
# The filter's and Ghostscript's times are given twice: processor seconds
# (user + system) of the process ("cpu"), which other load on the machine
# disturbs less, and wall-clock seconds ("wall"), what a user waits for: the
# filter halftones on a thread of its own (error diffusion, more than one
# processor), which takes wall-clock time off and adds processor time. The
# application's are wall-clock seconds. Compare ratios, not absolute times.
set -euo pipefail

BUILD=$(cd "${1:?usage: end_to_end_bench.sh BUILD_DIR [RUNS] [PARTS]}" && pwd)
RUNS=${2:-5}
PARTS=${3:-filter app many}
HERE=$(cd "$(dirname "$0")" && pwd)
FILTER=$BUILD/bin/om-rastertoprn
APP=$BUILD/bin/om-printer-app
WORK=$(mktemp -d "${TMPDIR:-/tmp}/om-e2e.XXXXXX")
SERVER_PID=
cleanup() {
  if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>>"$WORK/quiet.log" || true; wait "$SERVER_PID" 2>>"$WORK/quiet.log" || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

now() { date +%s.%N; }
# Runs a command (output to the work folder) and prints its processor
# seconds and its wall-clock seconds.
cpu_time() {
  local TIMEFORMAT='%3U %3S %3R'
  { time "$@" >"$WORK/out.bin" 2>>"$WORK/quiet.log"; } 2>"$WORK/time.txt"
  awk '{print $1 + $2, $3}' "$WORK/time.txt"
}
# median min max of the numbers on stdin
stats() { sort -g | awk '{v[NR]=$1} END {m = NR % 2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2; printf "%.3f %.3f %.3f\n", m, v[1], v[NR]}'; }
# One table row from the times in gs_times, ed_times and od_times ($1 dpi,
# $2 mode; $3 ...: the times of a third measure, whose median's ratio to
# Ghostscript's comes last).
report_row() {
  local g gl gh e el eh o ol oh r rl rh extra=
  read -r g gl gh < <(printf "%s\n" "${gs_times[@]}" | stats)
  read -r e el eh < <(printf "%s\n" "${ed_times[@]}" | stats)
  read -r o ol oh < <(printf "%s\n" "${od_times[@]}" | stats)
  if (($# > 2)); then
    read -r r rl rh < <(printf "%s\n" "${@:3}" | stats)
    extra=$(ratio "$r" "$g")
  fi
  printf "%-5s %-10s %-22s %-22s %-22s %-8s %-8s %s\n" "$1" "$2" "$g [$gl-$gh]" "$e [$el-$eh]" "$o [$ol-$oh]" \
    "$(ratio "$e" "$g")" "$(ratio "$o" "$g")" "$extra"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}'; }
# Ghostscript renders the page to PWG raster as the application has it
# render a PDF job on A4 (printer-app/ghostscript_filter.cpp).
gs_pwg() {   # $1 dpi, $2 cupsColorSpace, $3 output file
  gs -q -dSAFER -dBATCH -dNOPAUSE -dNOINTERPOLATE -sDEVICE=pwgraster -r"$1x$1" -dcupsColorSpace="$2" \
    -dcupsBitsPerColor=8 -dDEVICEWIDTHPOINTS=595 -dDEVICEHEIGHTPOINTS=842 -dFIXEDMEDIA -dPDFFitPage \
    -sOutputFile="$3" "$WORK/page.pdf" >>"$WORK/quiet.log" 2>&1
}

# Ghostscript renders the page to CUPS raster, the filter's input.
gs_cups() {   # $1 dpi, $2 cupsColorSpace, $3 output file, or - for standard output
  gs -q -dSAFER -dBATCH -dNOPAUSE -dNOINTERPOLATE -sDEVICE=cups -r"$1" -dcupsColorSpace="$2" \
    -dcupsBitsPerColor=8 -sOutputFile="$3" "$WORK/page.pdf"
}
# The two as CUPS runs them: Ghostscript's raster through a pipe into the
# filter.
gs_into_filter() {   # $1 dpi, $2 cupsColorSpace, $3 OMDither
  gs_cups "$1" "$2" - 2>>"$WORK/quiet.log" | "$FILTER" 1 bench bench 1 "OMDither=$3"
}

ps2pdf "$HERE/e2e_page.ps" "$WORK/page.pdf"

# mode  cupsColorSpace of the filter's raster
MODES="K:3 CMY:4 CMYK:6"

if [[ " $PARTS " == *" filter "* ]]; then
  echo "== filter: om-rastertoprn on CUPS raster next to Ghostscript rendering that raster"
  echo "   (processor seconds, median [min-max] of $RUNS runs)"
  printf "%-5s %-10s %-22s %-22s %-22s %-8s %-8s %-8s\n" dpi mode ghostscript diffusion ordered diff/gs ord/gs \
    read/gs
  for dpi in 300 600; do
    for m in $MODES; do
      mode=${m%%:*} space=${m##*:}
      ras=$WORK/page-$dpi-$mode.ras
      gs_times=() ed_times=() od_times=() rd_times=() gs_walls=() ed_walls=() od_walls=() rd_walls=()
      for ((i = 0; i < RUNS; i++)); do
        read -r c w < <(cpu_time gs_cups $dpi $space "$ras")
        gs_times+=("$c") gs_walls+=("$w")
        read -r c w < <(cpu_time "$FILTER" 1 bench bench 1 "OMDither=ErrorDiffusion" "$ras")
        ed_times+=("$c") ed_walls+=("$w")
        read -r c w < <(cpu_time "$FILTER" 1 bench bench 1 "OMDither=Ordered" "$ras")
        od_times+=("$c") od_walls+=("$w")
        read -r c w < <(cpu_time wc -l "$ras")
        rd_times+=("$c") rd_walls+=("$w")
      done
      report_row $dpi "$mode cpu" "${rd_times[@]}"
      gs_times=("${gs_walls[@]}") ed_times=("${ed_walls[@]}") od_times=("${od_walls[@]}")
      report_row $dpi "$mode wall" "${rd_walls[@]}"
    done
  done
  echo "== filter in a CUPS pipeline: Ghostscript's raster piped into om-rastertoprn, against Ghostscript"
  echo "   alone writing it to a file (wall-clock seconds, median [min-max] of $RUNS runs)"
  printf "%-5s %-10s %-22s %-22s %-22s %-8s %-8s\n" dpi mode "ghostscript alone" "gs | diffusion" \
    "gs | ordered" diff/gs ord/gs
  for dpi in 300 600; do
    for m in $MODES; do
      mode=${m%%:*} space=${m##*:}
      gs_times=() ed_times=() od_times=()
      for ((i = 0; i < RUNS; i++)); do
        read -r c w < <(cpu_time gs_cups $dpi $space "$WORK/page.ras")
        gs_times+=("$w")
        read -r c w < <(cpu_time gs_into_filter $dpi $space ErrorDiffusion)
        ed_times+=("$w")
        read -r c w < <(cpu_time gs_into_filter $dpi $space Ordered)
        od_times+=("$w")
      done
      report_row $dpi "$mode"
    done
  done
  # Resident memory of the filter on the largest page, with each halftone.
  for dither in ErrorDiffusion Ordered; do
    /usr/bin/time -f "filter, 600 dpi CMYK, $dither: %M KB resident at most" \
      "$FILTER" 1 bench bench 1 "OMDither=$dither" "$WORK/page-600-CMYK.ras" >"$WORK/ed.prn" 2>"$WORK/time.txt" || true
    tail -1 "$WORK/time.txt"
  done
fi

if [[ " $PARTS " == *" app "* || " $PARTS " == *" many "* || " $PARTS " == *" memory "* ]]; then
  # One server for every part, with the printers asked for ("name:driver").
  start_server() {
    port=$((20000 + $$ % 20000))
    while ss -ltn | grep -q ":$port "; do port=$((port + 1)); done
    mkdir -p "$WORK/app/out"
    ln -s "$APP" "$WORK/app/ombench$$"
    ( cd "$WORK/app" && exec "./ombench$$" server -o server-port=$port -o spool-directory="$WORK/app/spool" \
        -o state-file="$WORK/app/state" -o log-file="$WORK/app/log" -o log-level=warn >"$WORK/app/server.out" 2>&1 ) &
    SERVER_PID=$!
    for ((i = 0; i < 100; i++)); do ss -ltn | grep -q "127.0.0.1:$port " && break; sleep 0.1; done
    local p
    for p in "$@"; do
      (cd "$WORK/app" && "./ombench$$" add -d "${p%%:*}" -m "${p##*:}" -v "file://$WORK/app/out" >>"$WORK/quiet.log")
    done
  }
  uri() { echo "ipp://127.0.0.1:$port/ipp/print/$1"; }
  # The first lines of an ipptool test of the operation on the printer.
  request_head() {   # $1 operation
    printf ' OPERATION %s\n GROUP operation-attributes-tag\n ATTR charset attributes-charset utf-8\n' "$1"
    printf ' ATTR naturalLanguage attributes-natural-language en\n ATTR uri printer-uri $uri'
  }
  print_test() {   # $1 dpi, $2 print-quality
    cat <<TEST
{
$(request_head Print-Job)
 ATTR name requesting-user-name bench
 ATTR mimeMediaType document-format application/pdf
 GROUP job-attributes-tag
 ATTR resolution printer-resolution ${1}dpi
 ATTR enum print-quality $2
 FILE $WORK/page.pdf
 STATUS successful-ok
 DISPLAY job-id
}
TEST
  }
  # Asks a job's state every 5 ms (or $2 seconds) on one connection until
  # the job has ended; shows the state it ended in. (One client process for
  # the whole wait: a process a poll would cost more than the poll interval.)
  wait_test() {   # $1 job id, or $job-id: the job the test file submitted; [$2 interval]
    cat <<TEST
{
$(request_head Get-Job-Attributes)
 ATTR integer job-id $1
 ATTR name requesting-user-name bench
 ATTR keyword requested-attributes job-state
 STATUS successful-ok
 DELAY "0,${2:-0.005}"
 EXPECT job-state WITH-VALUE >5 REPEAT-NO-MATCH
 REPEAT-LIMIT 60000
 DISPLAY job-state
}
TEST
  }
  # Submits a job; prints its id.
  submit() {   # $1 printer, $2 dpi, $3 print-quality
    print_test "$2" "$3" >"$WORK/print-$1.test"
    ipptool -T 30 -c "$(uri "$1")" "$WORK/print-$1.test" | sed -n 2p
  }
  # Waits until the job has completed.
  wait_job() {   # $1 printer, $2 job id
    local state
    wait_test "$2" >"$WORK/wait-$1-$2.test"
    state=$(ipptool -T 10 -c "$(uri "$1")" "$WORK/wait-$1-$2.test" | sed -n 2p)
    [ "$state" = completed ] || { echo "job $2 ${state:-did not end}" >&2; return 1; }
  }
  # One small request (the printer's state), for the client's own time.
  client_test() {
    cat <<TEST
{
$(request_head Get-Printer-Attributes)
 ATTR keyword requested-attributes printer-state
 STATUS successful-ok
 DISPLAY printer-state
}
TEST
  }
  # One job submitted and waited for by one client process, which asks
  # every 20 ms (four clients asking every 5 ms would take a processor of
  # their own from the server); fails unless it completed.
  job_done() {   # $1 printer, $2 dpi, $3 print-quality, $4 name of the test file
    local state
    { print_test "$2" "$3"; wait_test '$job-id' 0.02; } >"$WORK/$4.test"
    state=$(ipptool -T 30 -c "$(uri "$1")" "$WORK/$4.test" | tail -1)
    [ "$state" = completed ] || { echo "job on $1: ${state:-did not end}" >&2; return 1; }
  }
  # One job, submitted and waited for by one client process: prints its
  # time from submission to completed, that is the client's run less the
  # client's own start, connection and exit (a run of one small request
  # just before).
  app_job() {   # $1 printer, $2 dpi, $3 print-quality
    local t0 t1 state
    { print_test "$2" "$3"; wait_test '$job-id'; } >"$WORK/job-$1.test"
    client_test >"$WORK/client.test"
    t0=$(now)
    ipptool -T 30 -c "$(uri "$1")" "$WORK/client.test" >>"$WORK/quiet.log"
    t1=$(now)
    state=$(ipptool -T 30 -c "$(uri "$1")" "$WORK/job-$1.test" | tail -1)
    awk -v a=$t0 -v b="$t1" -v c="$(now)" 'BEGIN {print (c - b) - (b - a)}'
    [ "$state" = completed ] || { echo "job on $1: ${state:-did not end}" >&2; return 1; }
  }
  start_server om_k:om_k om_cmy:om_cmy om_cmyk:om_cmyk p1:om_cmyk p2:om_cmyk p3:om_cmyk p4:om_cmyk
fi

if [[ " $PARTS " == *" app "* ]]; then
  echo "== app: om-printer-app, Print-Job to completed, next to Ghostscript alone (median [min-max] s, $RUNS runs)"
  printf "%-5s %-10s %-22s %-22s %-22s %-8s %-8s\n" dpi mode "ghostscript (pwg)" "app, diffusion" "app, ordered" diff/gs ord/gs
  for dpi in 300 600; do
    for m in $MODES; do
      mode=${m%%:*}
      printer=om_$(echo "$mode" | tr 'A-Z' 'a-z')
      case $mode in K) space=18 ;; *) space=19 ;; esac   # what the application asks for
      gs_times=() ed_times=() od_times=() ed_pairs=() od_pairs=()
      for ((i = 0; i < RUNS; i++)); do
        # Each job right after a Ghostscript run of its own: the two see
        # the same load on the machine, and their ratio is kept too.
        for q in 4 3; do
          t0=$(now)
          gs_pwg $dpi $space "$WORK/gs.pwg"
          g=$(awk -v a=$t0 -v b="$(now)" 'BEGIN {print b - a}')
          a=$(app_job "$printer" $dpi $q)
          gs_times+=("$g")
          if [ $q = 4 ]; then ed_times+=("$a") ed_pairs+=("$(ratio "$a" "$g")"); else od_times+=("$a") od_pairs+=("$(ratio "$a" "$g")"); fi
        done
      done
      report_row $dpi $mode
      read -r e el eh < <(printf "%s\n" "${ed_pairs[@]}" | stats)
      read -r o ol oh < <(printf "%s\n" "${od_pairs[@]}" | stats)
      printf "%-11s each job / the Ghostscript run just before it: diffusion %.2f [%.2f-%.2f], ordered %.2f [%.2f-%.2f]\n" \
        "" "$e" "$el" "$eh" "$o" "$ol" "$oh"
      rm -f "$WORK"/app/out/*
    done
  done
fi

# Four printers of one application printing at once, against one printer
# printing the same four jobs (300 dpi CMYK, error diffusion): pages a
# second each way. Each job has a client of its own, all started at once.
# The machine's own ceiling: four Ghostscripts at once against four one
# after the other, rendering the same page to the same raster.
if [[ " $PARTS " == *" many "* ]]; then
  echo "== many: four printers at once against one printer (4 jobs of one page, 300 dpi CMYK; $RUNS runs)"
  # Runs its arguments four times at once ("{}" is 1..4); fails if one did.
  four_at_once() {
    local pids=() j failed=0
    for j in 1 2 3 4; do "${@//\{\}/$j}" & pids+=($!); done
    for j in "${pids[@]}"; do wait "$j" || failed=1; done
    return $failed
  }
  seconds_since() { awk -v a="$1" -v b="$(now)" 'BEGIN {print b - a}'; }
  one_times=() four_times=() gs_one_times=() gs_four_times=()
  for ((i = 0; i < RUNS; i++)); do
    t0=$(now)
    four_at_once job_done p1 300 4 "one-{}"
    one_times+=("$(seconds_since "$t0")")
    t0=$(now)
    four_at_once job_done "p{}" 300 4 "four-{}"
    four_times+=("$(seconds_since "$t0")")
    rm -f "$WORK"/app/out/*
    t0=$(now)
    for j in 1 2 3 4; do gs_pwg 300 6 "$WORK/gs-$j.pwg"; done
    gs_one_times+=("$(seconds_since "$t0")")
    t0=$(now)
    four_at_once gs_pwg 300 6 "$WORK/gs-{}.pwg"
    gs_four_times+=("$(seconds_since "$t0")")
  done
  # One line: "what: median [min-max] s, pages/s".
  many_row() {   # $1 what, then the times
    local what=$1 m l h
    shift
    read -r m l h < <(printf "%s\n" "$@" | stats)
    printf "%-32s %s [%s-%s] s, %s pages/s\n" "$what:" "$m" "$l" "$h" "$(awk -v t="$m" 'BEGIN {printf "%.2f", 4 / t}')"
    last_median=$m
  }
  many_row "one printer, 4 jobs" "${one_times[@]}"; o=$last_median
  many_row "four printers, 4 jobs" "${four_times[@]}"; f=$last_median
  many_row "Ghostscript alone, 4 in turn" "${gs_one_times[@]}"; go=$last_median
  many_row "Ghostscript alone, 4 at once" "${gs_four_times[@]}"; gf=$last_median
  echo "four printers / one printer, pages a second: $(ratio "$o" "$f")"
  echo "the machine's ceiling (four Ghostscripts at once / in turn): $(ratio "$go" "$gf")"
fi

# The application's resident memory over 100 jobs (300 dpi K, one printer).
if [[ " $PARTS " == *" memory "* ]]; then
  echo "== memory: om-printer-app's resident set over 100 jobs (300 dpi K)"
  server=$SERVER_PID   # the subshell exec'd the server
  for ((j = 1; j <= 100; j++)); do
    wait_job om_k "$(submit om_k 300 4)"
    if ((j == 1 || j % 20 == 0)); then echo "after $j jobs: $(awk '/VmRSS/ {print $2, $3}' /proc/$server/status)"; fi
    rm -f "$WORK"/app/out/*
  done
fi
