#!/usr/bin/env bash
# The whole test suite on a fresh machine: installs what is missing, builds both
# architectures and the native rule tests, and runs everything under Wine (Xvfb for
# windows). Ends with one line "N passed, N failed", on every path.
#
# Each architecture's Windows test program runs in shards (WINDOWS_TEST_SHARDS, three by
# default), all side by side, each in a Wine prefix and on a display of its own, beside the
# installer packages' test (a prefix of its own too) and the fuzz targets: most of their time
# is spent waiting on other processes. Every prefix is a copy of one made while the builds run
# (build/wineprefix-pristine), so each run starts from a clean registry.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

FUZZ_SECONDS=${FUZZ_SECONDS:-10}
# A bound for one shard of an architecture's Windows test program (about 3 minutes on 2 cores).
WINDOWS_TESTS_TIMEOUT=${WINDOWS_TESTS_TIMEOUT:-1800}
WINDOWS_TEST_SHARDS=${WINDOWS_TEST_SHARDS:-3}
PRISTINE=$BUILD/wineprefix-pristine
passed=0
failed=0
background=()

# Ends what this command started in the background, when it stops early: the program each
# part waits for, then the part, which ends its own display and wineserver on the way out.
stop_background() {
  local pid child
  for pid in "${background[@]}"; do
    for child in $(ps -o pid= --ppid "$pid" 2>/dev/null); do kill "$child" 2>/dev/null; done
    kill "$pid" 2>/dev/null
  done
  for pid in "${background[@]}"; do wait "$pid" 2>/dev/null; done
  background=()
}
trap 'stop_background; stop_all' EXIT

finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}

# A part that failed without counts of its own, or left no summary or exit code behind
# (for instance on a full disk): named, and counted as one failure.
part_failed() {
  log "$1"
  failed=$((failed + 1))
}

# A step without which nothing else can run: counted as a failure, and the line printed.
give_up() {
  part_failed "$1"
  finish
}

# Adds the counts of one gtest program's output (its own summary lines) to the totals;
# a program that ends without a summary, or without an exit code, counts as one failure.
count_gtest() {
  local part=$1 log=$2 rc=$3 p f
  if ! [[ $rc =~ ^[0-9]+$ ]]; then
    part_failed "$part: no exit code ('$rc')"
    return
  fi
  p=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' "$log" 2>/dev/null | tail -n 1)
  f=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) test.*/\1/p' "$log" 2>/dev/null | tail -n 1)
  if [ -z "$p" ] && [ -z "$f" ]; then
    part_failed "$part: no test summary in $log (exit $rc$([ "$rc" -eq 124 ] && echo ', timed out'))"
    return
  fi
  passed=$((passed + ${p:-0}))
  failed=$((failed + ${f:-0}))
  if [ "$rc" -ne 0 ] && [ -z "$f" ]; then failed=$((failed + 1)); fi
}

# Adds the counts of a Python unittest run: "Ran N tests", and each test that fails or raises
# counted once however many of its cases do (skipped tests are no failures); a run without
# its summary counts as one failure.
count_unittest() {
  local log=$1 ran bad
  ran=$(sed -n 's/^Ran \([0-9]*\) tests\{0,1\} in .*/\1/p' "$log" | tail -n 1)
  if [ -z "$ran" ]; then
    log "no test summary in $log"
    failed=$((failed + 1))
    return
  fi
  bad=$(sed -n 's/^\(FAIL\|ERROR\): [^ ]* (\([^)]*\)).*/\2/p' "$log" | sort -u | wc -l)
  if [ "$bad" -eq 0 ] && ! grep -q '^OK' "$log"; then bad=1; fi
  [ "$bad" -le "$ran" ] || bad=$ran
  passed=$((passed + ran - bad))
  failed=$((failed + bad))
}

# One shard of an architecture's Windows test program (the tests gtest gives that shard) in a
# copy of the pristine prefix, on a display of its own; its output and exit code go to
# build/tests-<arch>-<shard>.log(.rc).
windows_tests() {
  local arch=$1 shard=$2
  shift 2
  (
    export WINEPREFIX=$BUILD/wineprefix-tests-$arch-$shard
    export GTEST_TOTAL_SHARDS=$WINDOWS_TEST_SHARDS GTEST_SHARD_INDEX=$shard
    trap stop_all EXIT
    copy_prefix "$PRISTINE" "$WINEPREFIX" && start_display && start_wine || exit 125
    cd "$BUILD/$arch/bin" &&
      timeout --kill-after=30 "$WINDOWS_TESTS_TIMEOUT" "$(wine_for "$arch")" ./pontis_tests.exe "$@"
  ) >"$BUILD/tests-$arch-$shard.log" 2>&1
  echo $? >"$BUILD/tests-$arch-$shard.rc"
}

# The figures the suites print once their tests have run, added up over an architecture's
# shards (a suite's tests may fall to several): "<name>: N cases in M ms", "<name>: N inputs
# tried", "<name>: N faults tried"; every other figure line as it is.
sum_figures() {
  awk '
    { sub(/\r$/, "") }
    match($0, /^[a-z-]+ (sweep|suite): [0-9]+ /) {
      name = substr($0, 1, index($0, ":") - 1)
      split(substr($0, length(name) + 3), w, " ")
      if (w[2] == "cases" && w[3] == "in") { n[name] += w[1]; ms[name] += w[4]; kind[name] = "cases" }
      else if (w[3] == "tried") { n[name] += w[1]; kind[name] = w[2] }
      else { print; next }
      if (!(name in seen)) { seen[name] = 1; order[++count] = name }
      next
    }
    { print }
    END {
      for (i = 1; i <= count; i++) {
        name = order[i]
        if (kind[name] == "cases") printf "%s: %d cases in %d ms\n", name, n[name], ms[name]
        else printf "%s: %d %s tried\n", name, n[name], kind[name]
      }
    }'
}

ensure_packages || give_up "the packages could not be installed"

# The pristine prefix is made while the builds run: making it is mostly waiting.
rm -f "$BUILD/prefix.rc"
mkdir -p "$BUILD"
(make_prefix "$PRISTINE" >"$BUILD/prefix.log" 2>&1; echo $? >"$BUILD/prefix.rc") &
prefix_pid=$!
background+=("$prefix_pid")

native_built=1
build_native || { native_built=0; failed=$((failed + 1)); log "the native build failed"; }
built=""
for arch in $ARCHES; do
  if build_arch "$arch"; then built="$built $arch"; else failed=$((failed + 1)); log "the $arch build failed"; fi
done
wait "$prefix_pid"
[ "$(cat "$BUILD/prefix.rc" 2>/dev/null)" = 0 ] || give_up "the Wine prefix could not be made (build/prefix.log)"

log "Windows tests of${built:- no architecture}, the installer packages and the fuzz targets, side by side"
for arch in $built; do
  for shard in $(seq 0 $((WINDOWS_TEST_SHARDS - 1))); do
    rm -f "$BUILD/tests-$arch-$shard.rc"
    windows_tests "$arch" "$shard" "$@" &
    background+=($!)
  done
done
msi_log=$BUILD/msi-tests.log
if [ "$built" = " i686 x86_64" ]; then
  PONTIS_PRISTINE_PREFIX=$PRISTINE timeout 900 "$ROOT/tests/installer/msi_test.sh" "$BUILD" >"$msi_log" 2>&1 &
  msi_pid=$!
  background+=("$msi_pid")
fi

# Every #include of the sources keeps its folder's rules (INCLUDE_RULES), and the check's own
# tests: one count for the check, one for each of its tests.
include_log=$BUILD/include-rules.log
if python3 -B "$ROOT/tools/check_includes.py" >"$include_log" 2>&1; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi
python3 -B -m unittest discover -s "$ROOT/tests/tools" -p '*_test.py' >>"$include_log" 2>&1
count_unittest "$include_log"
log "include rules"
grep -E 'breaking a rule|may include|^Ran |^OK|^FAILED' "$include_log" >&2

if [ "$native_built" = 1 ]; then
  native_log=$BUILD/native-tests.log
  timeout 600 "$BUILD/native/tests/native/pontis_native_tests" >"$native_log" 2>&1
  count_gtest "native rule tests" "$native_log" $?
  log "native rule tests (AddressSanitizer, UndefinedBehaviorSanitizer)"
  tail -n 3 "$native_log"

  # Each fuzz target for FUZZ_SECONDS, a few at a time; one line per target, counted as one test.
  fuzz_jobs=$(nproc)
  [ "$fuzz_jobs" -le 4 ] || fuzz_jobs=4
  "$ROOT/tools/run-fuzz.sh" --no-build --seconds "$FUZZ_SECONDS" --jobs "$fuzz_jobs" >"$BUILD/fuzz.log" 2>&1
  log "fuzz targets for ${FUZZ_SECONDS}s each"
  while read -r line; do
    case $line in
      "fuzz "*", 0 crashes,"*) passed=$((passed + 1)) ;;
      "fuzz "*) failed=$((failed + 1)) ;;
    esac
  done <"$BUILD/fuzz.log"
  grep -q '^fuzz ' "$BUILD/fuzz.log" || part_failed "fuzz targets: no result in $BUILD/fuzz.log"
  cat "$BUILD/fuzz.log" >&2
fi

# Each is bounded by its own time-out.
wait
background=()

for arch in $built; do
  log "Windows tests, $arch"
  # The shards' logs one after the other, for reading the architecture's run as one.
  : >"$BUILD/tests-$arch.log"
  for shard in $(seq 0 $((WINDOWS_TEST_SHARDS - 1))); do
    test_log=$BUILD/tests-$arch-$shard.log
    count_gtest "Windows tests, $arch, shard $shard" "$test_log" "$(cat "$BUILD/tests-$arch-$shard.rc" 2>/dev/null)"
    grep -E '^\[  (FAILED|PASSED) ' "$test_log"
    { echo "== shard $shard of $WINDOWS_TEST_SHARDS"; cat "$test_log"; } >>"$BUILD/tests-$arch.log" 2>/dev/null
  done
  grep -hE 'inputs tried|faults tried|^dispatch fuzzer|^(allocation|runner-answer) sweep: [0-9]' \
    "$BUILD/tests-$arch"-[0-9]*.log | sum_figures
done

# The installer packages under Wine's msiexec, in a prefix of their own.
if [ "$built" = " i686 x86_64" ]; then
  log "installer packages"
  msi_counts=$(tail -n 1 "$msi_log" 2>/dev/null)
  if [[ $msi_counts =~ ^([0-9]+)\ passed,\ ([0-9]+)\ failed$ ]]; then
    passed=$((passed + BASH_REMATCH[1]))
    failed=$((failed + BASH_REMATCH[2]))
  else
    part_failed "installer packages: no summary in $msi_log"
  fi
  # Its own counts line reworded, so that the suite's is the only one of that form.
  grep -E 'FAILED| s$| s with' "$msi_log" >&2
  [ -n "${BASH_REMATCH[1]:-}" ] && echo "installer package checks: ${BASH_REMATCH[1]} ok, ${BASH_REMATCH[2]} failed" >&2
fi

finish
