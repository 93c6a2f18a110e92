#!/usr/bin/env bash
# fuzz/run_fuzzers.sh - runs every libFuzzer target for a while and reports
#
#   run_fuzzers.sh smoke    BIN_DIR SECONDS PARALLEL
#   run_fuzzers.sh campaign BIN_DIR SECONDS PARALLEL WORKERS WORK_DIR
#
# BIN_DIR holds <name>_fuzz for the targets of fuzz/targets.conf. Each target
# first runs every input of fuzz/corpus/<name> (the saved corpus, read
# only), then fuzzes for SECONDS with the limits of targets.conf under
# ASan+UBSan. PARALLEL targets run at a time; in a campaign each target runs
# WORKERS processes (libFuzzer -fork) and keeps its corpus and findings in
# WORK_DIR/<name>/ from run to run. A smoke run works in a temporary
# directory and keeps nothing. Prints one line per target: seconds,
# executions, executions per second, coverage (edges, features), corpus
# size and findings. Exits 1 when any target found something. FUZZ_TARGETS
# (names separated by spaces) runs only those targets.
set -euo pipefail

mode=${1:?mode}; bin=${2:?bin dir}; seconds=${3:?seconds}; parallel=${4:-1}
workers=${5:-1}; work=${6:-}
src=$(cd "$(dirname "$0")" && pwd)
if [[ $mode == smoke ]]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
[[ -n $work ]] || { echo "run_fuzzers.sh: campaign needs a work directory" >&2; exit 2; }

# One target: runs it and writes its report line to $work/<name>/report.
run_target() {
  local name=$1 maxlen=$2 mlimit=$3
  local dir=$work/$name exe=$bin/${name}_fuzz
  mkdir -p "$dir/corpus" "$dir/findings"
  local -a args=(-max_total_time="$seconds" -max_len="$maxlen" -malloc_limit_mb="$mlimit"
                 -rss_limit_mb=2048 -timeout=20 -print_final_stats=1
                 -artifact_prefix="$dir/findings/")
  (( workers > 1 )) && args+=(-fork="$workers" -ignore_crashes=0)
  local status=0 start=$SECONDS
  # Small quarantine: freed blocks are reused sooner, use-after-free within
  # 16 MB of frees is still caught, and runs stay fast.
  ASAN_OPTIONS=quarantine_size_mb=16:detect_leaks=1 \
    "$exe" "${args[@]}" "$dir/corpus" "$src/corpus/$name" >"$dir/log" 2>&1 || status=$?
  local elapsed=$(( SECONDS - start ))
  # The last status line: "#<runs> ... cov: <edges> ft: <features> ..."
  local last execs cov ft
  last=$(grep -E '^#[0-9]+' "$dir/log" | tail -n 1 || true)
  execs=$(sed -nE 's/^#([0-9]+).*/\1/p' <<<"$last")
  cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$last")
  ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$last")
  local units findings result=ok
  units=$(find "$dir/corpus" -type f | wc -l)
  findings=$(find "$dir/findings" -type f | wc -l)
  if (( status != 0 || findings > 0 )); then result="FOUND (see $dir/log)"; fi
  printf '%-16s %7s %13s %9s %6s %8s %7s %8s  %s\n' "$name" "$elapsed" "${execs:-0}" \
    "$(( ${execs:-0} / (elapsed > 0 ? elapsed : 1) ))" "${cov:-?}" "${ft:-?}" "$units" "$findings" "$result" \
    >"$dir/report"
  [[ $result == ok ]]
}
export -f run_target
export bin work seconds workers src

mapfile -t lines < <(grep -vE '^\s*(#|$)' "$src/targets.conf")
if [[ -n ${FUZZ_TARGETS:-} ]]; then   # only these (names separated by spaces)
  mapfile -t lines < <(printf '%s\n' "${lines[@]}" | awk -v want=" $FUZZ_TARGETS " 'index(want, " " $1 " ")')
fi
if [[ $mode == smoke ]]; then
  skipped=$(printf '%s\n' "${lines[@]}" | awk '$4 == "no" { printf " %s", $1 }')
  mapfile -t lines < <(printf '%s\n' "${lines[@]}" | awk '$4 != "no"')
  [[ -n $skipped ]] && echo "not in the smoke run (targets.conf):$skipped"
fi
for line in "${lines[@]}"; do
  read -r name _ <<<"$line"
  [[ -x $bin/${name}_fuzz ]] || { echo "run_fuzzers.sh: $bin/${name}_fuzz is not built" >&2; exit 2; }
done
echo "fuzzing ${#lines[@]} targets for ${seconds}s each, $parallel at a time$( ((workers > 1)) && echo ", $workers workers each")"
status=0
printf '%s\n' "${lines[@]}" | xargs -P "$parallel" -L 1 bash -c 'run_target "$@"' _ || status=1
printf '%-16s %7s %13s %9s %6s %8s %7s %8s  %s\n' target seconds executions exec/s cov ft corpus findings result
for line in "${lines[@]}"; do
  read -r name _ <<<"$line"
  cat "$work/$name/report" 2>/dev/null || echo "$name: no report"
done
if (( status != 0 )) && [[ $mode == smoke ]]; then
  for line in "${lines[@]}"; do
    read -r name _ <<<"$line"
    if ! grep -q ' ok$' "$work/$name/report" 2>/dev/null; then
      echo "---- $name"; grep -E 'fuzz:|ERROR|SUMMARY|#[0-9]+ in ' "$work/$name/log" | head -40
      for f in "$work/$name/findings"/*; do [[ -f $f ]] && { echo "input (hex):"; od -An -tx1 "$f" | head -20; }; done
    fi
  done
fi
exit $status
