#!/usr/bin/env bash
# Runs the fuzz targets of build-fuzz/ (scripts/build-checks.sh builds them), each for a fixed
# time on its seed corpus, a few side by side, and prints executions, coverage and findings per
# target. New inputs go to a scratch corpus; the seeds in tests/fuzz/corpus/ stay as they are.
# Findings (crash-*, leak-*, timeout-*, oom-*) are kept under build-fuzz/findings/<target>/;
# the exit status is non-zero when any target found something.
#   tests/fuzz/run.sh [-t SECONDS] [-j JOBS] [TARGET...]
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
bin_dir="$root/build-fuzz/fuzz"
seconds=20
jobs=4
while getopts "t:j:" opt; do
  case "$opt" in
    t) seconds="$OPTARG" ;;
    j) jobs="$OPTARG" ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))

targets=("$@")
if ((${#targets[@]} == 0)); then
  for src in "$here"/*_fuzz.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi
for t in "${targets[@]}"; do
  if [ ! -x "$bin_dir/$t" ]; then
    echo "fuzz: $bin_dir/$t is not built (scripts/build-checks.sh)" >&2
    exit 1
  fi
done

# Readable stack traces in findings, where a symbolizer is at hand.
for symbolizer in llvm-symbolizer-16 llvm-symbolizer; do
  if command -v "$symbolizer" >/dev/null; then
    export ASAN_SYMBOLIZER_PATH="$(command -v "$symbolizer")"
    break
  fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/zelmar-fuzz-run.XXXXXX")"
trap 'rm -rf "$work"' EXIT
findings_root="$root/build-fuzz/findings"

run_one() {
  local t="$1" seeds="$here/corpus/${1%_fuzz}"
  local out="$findings_root/$t"
  rm -rf "$out"
  mkdir -p "$out" "$work/$t"
  # Leaks are reported at the end of each input; the time-out catches hangs of one input.
  "$bin_dir/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$out/" "$work/$t" "$seeds" >"$work/$t.log" 2>&1
  echo $? >"$work/$t.status"
}

running=0
for t in "${targets[@]}"; do
  run_one "$t" &
  running=$((running + 1))
  if ((running >= jobs)); then
    wait -n
    running=$((running - 1))
  fi
done
wait

status=0
printf '%-26s %10s %8s %7s %7s %7s  %s\n' target execs exec/s cov ft corpus findings
for t in "${targets[@]}"; do
  log="$work/$t.log"
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)"
  rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n1)"
  last="$(grep -E '^#[0-9]+' "$log" | tail -n1)"
  cov="$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")"
  ft="$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")"
  corp="$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$last")"
  found="$(cd "$findings_root/$t" && ls 2>/dev/null | tr '\n' ' ')"
  code="$(cat "$work/$t.status")"
  if [ "$code" != 0 ] || [ -n "$found" ]; then
    status=1
    [ -n "$found" ] || found="exit $code"
  fi
  printf '%-26s %10s %8s %7s %7s %7s  %s\n' "$t" "${execs:-?}" "${rate:-?}" "${cov:-?}" \
    "${ft:-?}" "${corp:-?}" "${found:-none}"
done
if ((status)); then
  for t in "${targets[@]}"; do
    if [ "$(cat "$work/$t.status")" != 0 ]; then
      echo "---- $t" >&2
      grep -v -E '^#[0-9]+|^INFO:' "$work/$t.log" | tail -n 40 >&2
    fi
  done
fi
exit $status
