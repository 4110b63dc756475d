#!/usr/bin/env bash
# Runs every benchmark against the build in $1 and prints one table: each
# figure, the peer's figure measured in the same run, and the ratio.
#
# A benchmark is a script bench/*.py or a program the build makes as
# bench/bench_*; it prints rows "name | ZARN | peer | ratio", each figure
# already the median (or best and median) of its own several runs. Other
# output goes to the log. A benchmark that fails, hangs past BENCH_TIMEOUT
# seconds or prints no row gets a "failed" row, and the table goes on.
# BENCH_ONLY="foundation xfer_bench" runs only those. BENCH_QUICK=1 (make
# bench QUICK=1) runs only the benchmarks that have a quick mode (they read
# BENCH_QUICK and make smaller runs), in a few minutes; the programs last
# seconds as they are and run whole.
# Each benchmark is announced as it starts, with its time when it ends, and
# the whole run's time comes last.
set -uo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
export ZARN_BUILD_DIR=$build
timeout_seconds=${BENCH_TIMEOUT:-1800}
only=${BENCH_ONLY:-}
log=$build/bench.log
: >"$log"

shopt -s nullglob
benchmarks=()
for script in "$here"/bench/*.py; do benchmarks+=("$script"); done
for program in "$build"/bench/bench_*; do
  [[ -f $program && -x $program ]] && benchmarks+=("$program")
done

rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
is_row='^[^|]+\|[^|]+\|[^|]+\|[^|]+$'

quick=${BENCH_QUICK:-}
[[ $quick == 0 ]] && quick=
export BENCH_QUICK=$quick
chosen=()
for benchmark in "${benchmarks[@]}"; do
  name=$(basename "$benchmark" .py)
  if [[ -n $only && " $only " != *" $name "* ]]; then continue; fi
  if [[ -n $quick && $benchmark == *.py ]] && ! grep -q BENCH_QUICK "$benchmark"; then
    echo "skipping $name: it has no quick mode" >&2
    continue
  fi
  chosen+=("$benchmark")
done
if [[ -n $quick ]]; then
  echo "${#chosen[@]} benchmarks in quick mode: a few minutes" >&2
else
  echo "${#chosen[@]} benchmarks: a full run takes about 45 minutes (make bench QUICK=1: a few minutes)" >&2
fi

started=$SECONDS
index=0
for benchmark in "${chosen[@]}"; do
  name=$(basename "$benchmark" .py)
  index=$((index + 1))
  began=$SECONDS
  echo "[$index/${#chosen[@]}] running $name (started at $(date +%H:%M:%S)) ..." >&2
  out=$(mktemp)
  if [[ $benchmark == *.py ]]; then
    timeout --kill-after=10 "$timeout_seconds" python3 "$benchmark" >"$out" 2>>"$log"
  else
    timeout --kill-after=10 "$timeout_seconds" "$benchmark" >"$out" 2>>"$log"
  fi
  status=$?
  { echo "== $name (exit $status)"; cat "$out"; } >>"$log"
  grep -E "$is_row" "$out" >>"$rows"
  if ((status == 124 || status == 137)); then
    echo "$name: timed out after ${timeout_seconds}s | failed | - | -" >>"$rows"
  elif ((status != 0)); then
    echo "$name: failed (exit $status, see $log) | failed | - | -" >>"$rows"
  elif ! grep -qE "$is_row" "$out"; then
    echo "$name: printed no result (see $log) | failed | - | -" >>"$rows"
  fi
  rm -f "$out"
  echo "[$index/${#chosen[@]}] $name took $(((SECONDS - began) / 60))m$(((SECONDS - began) % 60))s" >&2
done
echo "all ${#chosen[@]} benchmarks took $(((SECONDS - started) / 60))m$(((SECONDS - started) % 60))s" >&2

# One table, columns aligned.
{ echo "benchmark | ZARN | peer | ratio"; cat "$rows"; } | awk -F'|' '
  { for (i = 1; i <= 4; i++) { gsub(/^ +| +$/, "", $i); cell[NR, i] = $i; if (length($i) > w[i]) w[i] = length($i) } }
  END {
    for (r = 1; r <= NR; r++) {
      printf "%-*s | %*s | %*s | %*s\n", w[1], cell[r, 1], w[2], cell[r, 2], w[3], cell[r, 3], w[4], cell[r, 4]
      if (r == 1) printf "%s-|-%s-|-%s-|-%s\n", dash(w[1]), dash(w[2]), dash(w[3]), dash(w[4])
    }
  }
  function dash(n,   s) { s = ""; while (n-- > 0) s = s "-"; return s }'
