#!/usr/bin/env bash
# The whole test suite on a fresh machine: installs what is missing, builds both
# architectures and the native rule tests, and runs everything under Wine (Xvfb for
# windows). Ends with one line "N passed, N failed".
set -u
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
trap stop_all EXIT

FUZZ_SECONDS=${FUZZ_SECONDS:-20}
passed=0
failed=0

# Adds the counts of one gtest program's output (its own summary lines) to the totals;
# a program that ends without a summary counts as one failure.
count_gtest() {
  local log=$1 rc=$2 p f
  p=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' "$log" | tail -n 1)
  f=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) test.*/\1/p' "$log" | tail -n 1)
  if [ -z "$p" ] && [ -z "$f" ]; then
    log "no test summary in $log (exit $rc)"
    failed=$((failed + 1))
    return
  fi
  passed=$((passed + ${p:-0}))
  failed=$((failed + ${f:-0}))
  if [ "$rc" -ne 0 ] && [ -z "$f" ]; then failed=$((failed + 1)); fi
}

ensure_packages || exit 1
build_all --with-native || { echo "0 passed, 1 failed"; exit 1; }

log "native rule tests (AddressSanitizer, UndefinedBehaviorSanitizer)"
native_log=$BUILD/native-tests.log
"$BUILD/native/tests/native/pontis_native_tests" >"$native_log" 2>&1
count_gtest "$native_log" $?
tail -n 3 "$native_log"

fuzzer=$BUILD/native/tests/fuzz/pontis_decode_fuzzer
if [ -x "$fuzzer" ]; then
  log "decoder fuzzer for ${FUZZ_SECONDS}s"
  corpus=$BUILD/fuzz-corpus
  mkdir -p "$corpus"
  if "$fuzzer" -max_total_time="$FUZZ_SECONDS" -print_final_stats=1 "$corpus" "$ROOT/tests/fuzz/corpus" \
      >"$BUILD/fuzz.log" 2>&1; then
    passed=$((passed + 1))
    grep -E 'stat::number_of_executed_units' "$BUILD/fuzz.log" >&2
  else
    failed=$((failed + 1))
    tail -n 30 "$BUILD/fuzz.log"
  fi
fi

start_display || exit 1
start_wine || exit 1
for arch in $ARCHES; do
  log "Windows tests, $arch"
  test_log=$BUILD/tests-$arch.log
  (cd "$BUILD/$arch/bin" && "$(wine_for "$arch")" ./pontis_tests.exe "$@") >"$test_log" 2>&1
  count_gtest "$test_log" $?
  grep -E '^\[  (FAILED|PASSED) |inputs tried|faults tried|^dispatch fuzzer' "$test_log"
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
