#!/usr/bin/env bash
# Fuzzing campaign of the rules that need no Windows: builds the native fuzz targets and runs
# each, several at a time, on a scratch copy of its seeds (tests/fuzz/corpus/<target>/), then
# prints one line per target: executions, crashes and seconds.
#
#   tools/run-fuzz.sh [--runs N | --seconds N] [--jobs N] [--workers N] [--no-build] [TARGET...]
#
# The default is the long campaign: 10^7 executions per target (FUZZ_RUNS), at most 5 targets
# at a time (FUZZ_JOBS), inputs of up to 1024 bytes (FUZZ_MAX_LEN). --workers (FUZZ_WORKERS,
# default 1) runs that many processes per target on one shared corpus, sharing its runs; the
# executions printed are their sum. --seconds bounds each
# target by time instead (the test command runs it so). Each target works in
# build/fuzz/<campaign|bounded>/<target>/ (or FUZZ_DIR/<target>/), where a crashing input is kept as crash-<hash>;
# rerun one by passing that file alone to the target. The exit status is 1 when any target
# crashed or did not end cleanly.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

runs=${FUZZ_RUNS:-10000000}
seconds=""
jobs=${FUZZ_JOBS:-5}
workers=${FUZZ_WORKERS:-1}
max_len=${FUZZ_MAX_LEN:-1024}
build=1
targets=()
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; seconds=""; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --workers) workers=$2; shift 2 ;;
    --no-build) build=0; shift ;;
    -*) echo "usage: $0 [--runs N | --seconds N] [--jobs N] [--workers N] [--no-build] [TARGET...]" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
# The slowest first, so that they have their cores from the start.
[ ${#targets[@]} -gt 0 ] || targets=(page addins paths params dialog address decode names format)
if [ -n "$seconds" ]; then work=${FUZZ_DIR:-$BUILD/fuzz/bounded}; else work=${FUZZ_DIR:-$BUILD/fuzz/campaign}; fi

if [ "$build" = 1 ]; then
  ensure_packages || exit 1
  cmake -S "$ROOT" -B "$BUILD/native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null || exit 1
  ninja -C "$BUILD/native" $(printf 'pontis_%s_fuzzer ' "${targets[@]}") >&2 || exit 1
fi

# The campaign runs copies, so that a rebuild meanwhile changes nothing under way.
mkdir -p "$work/bin"
for target in "${targets[@]}"; do
  cp --remove-destination "$BUILD/native/tests/fuzz/pontis_${target}_fuzzer" "$work/bin/" || exit 1
done

# One target in its own folder: the corpus grows in a copy, never in the project's seeds.
run_one() {
  local target=$1 dir=$work/$1 limit rc=0 start w
  rm -rf "$dir"
  mkdir -p "$dir/corpus"
  if [ -n "$seconds" ]; then limit=-max_total_time=$seconds; else limit=-runs=$(( (runs + workers - 1) / workers )); fi
  start=$(date +%s)
  for w in $(seq "$workers"); do
    (cd "$dir" && exec "$work/bin/pontis_${target}_fuzzer" "$limit" -max_len="$max_len" \
      -print_final_stats=1 corpus "$ROOT/tests/fuzz/corpus/$target" >"fuzz-$w.log" 2>&1) &
  done
  for w in $(seq "$workers"); do wait -n || rc=$?; done
  echo "$rc $(( $(date +%s) - start ))" >"$dir/result"
}

for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
  run_one "$target" &
done
wait

status=0
for target in "${targets[@]}"; do
  dir=$work/$target
  rc="" took=""
  read -r rc took <"$dir/result" 2>/dev/null
  # A target that left no result behind (for instance on a full disk) is named as such.
  if ! [[ $rc =~ ^[0-9]+$ && $took =~ ^[0-9]+$ ]]; then
    echo "fuzz $target: no result in $dir/result"
    status=1
    continue
  fi
  executions=$(cat "$dir"/fuzz-*.log | sed -n 's/^stat::number_of_executed_units: *//p' | awk '{ n += $1 } END { print n + 0 }')
  crashes=$(find "$dir" -maxdepth 1 -name 'crash-*' -o -maxdepth 1 -name 'leak-*' -o -maxdepth 1 -name 'timeout-*' | wc -l)
  if [ "$rc" -ne 0 ] && [ "$crashes" -eq 0 ]; then crashes=1; fi
  echo "fuzz $target: ${executions:-0} executions, $crashes crashes, $took s"
  if [ "$crashes" -ne 0 ]; then
    status=1
    grep -E 'ERROR|SUMMARY|_fuzzer: |Test unit written' "$dir"/fuzz-*.log | head -n 10 >&2
  fi
done
exit $status
