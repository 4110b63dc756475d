#!/usr/bin/env bash
# Runs every fuzz target of the build in $1 for FUZZ_SECONDS each, up to
# FUZZ_JOBS at a time, and fails if any of them finds a fault.
#
# Each target starts from its committed seed corpus (fuzz/corpus/NAME, which
# also keeps every earlier finding as a regression case) and grows a working
# corpus in the build directory, so the project's corpus only changes when
# someone copies a case in. A finding is left in BUILD/fuzz-artifacts/NAME/.
set -uo pipefail
build=$(cd "${1:-build-fuzz}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}
only=${FUZZ_TARGETS:-}

run_one() {
  local binary=$1 name=${1##*/fuzz_}
  local work=$build/fuzz-corpus/$name artifacts=$build/fuzz-artifacts/$name log=$build/fuzz-logs/$name.log
  mkdir -p "$work" "$artifacts" "$(dirname "$log")" "$here/corpus/$name"
  # -timeout: one input running this long is a hang; -rss_limit_mb: a leak
  # or a runaway allocation.
  if "$binary" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 -print_final_stats=1 \
       -artifact_prefix="$artifacts/" "$work" "$here/corpus/$name" >"$log" 2>&1; then
    local runs
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
    printf '%-18s clean   %4ss  %10s inputs\n' "$name" "$seconds" "${runs:-?}"
  else
    printf '%-18s FAILED  (see %s and %s)\n' "$name" "$log" "$artifacts"
    tail -n 40 "$log" | sed 's/^/    /'
    return 1
  fi
}
export -f run_one
export build here seconds

shopt -s nullglob
targets=()
for binary in "$build"/fuzz/fuzz_*; do
  [[ -x $binary && ! -d $binary ]] || continue
  name=${binary##*/fuzz_}
  if [[ -n $only && " $only " != *" $name "* ]]; then continue; fi
  targets+=("$binary")
done
if ((${#targets[@]} == 0)); then
  echo "no fuzz targets in $build/fuzz" >&2
  exit 1
fi
echo "fuzzing ${#targets[@]} targets for ${seconds}s each, $jobs at a time"
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {}
