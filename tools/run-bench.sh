#!/usr/bin/env bash
# The benchmarks the project keeps, for both architectures:
#   - how soon host window messages are dispatched while a test run polls the runner, and
#     what the wait costs in CPU (DISPATCH_RUNS runs with messages, default 3, and one without);
#   - how soon RunTestEx returns after the runner's END_OF_TEST (RUN_END_RUNS runs, default 25);
#   - the engine's own cost per CallFuncEx against the local-server stand-in runner, as a
#     ratio to the same calls made directly (CALL_PAIRS pairs, default 2000), the same with
#     the runner in process, and with the opt-in trace on (nothing reading it, and a debug
#     monitor reading it);
#   - memory, handles and references after 10,000 calls, 1,000 runs and 1,000 pages.
# Timing figures depend on what else the machine runs: the load average is printed with each.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
trap stop_all EXIT
DISPATCH_RUNS=${DISPATCH_RUNS:-3}
RUN_END_RUNS=${RUN_END_RUNS:-25}
CALL_PAIRS=${CALL_PAIRS:-2000}

ensure_packages || exit 1
build_all || exit 1
start_display || exit 1
start_wine || exit 1

# As root, the benchmarks' Wine processes (the wineserver among them) run ahead of the
# machine's other work, so that other load delays them less.
NICE=""
if [ "$(id -u)" -eq 0 ]; then
  NICE="nice -n -10"
  for pid in $(pgrep -x wineserver64) $(pgrep -x wineserver); do
    if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX"; then
      renice -n -10 -p "$pid" >/dev/null
    fi
  done
fi

echo "machine: $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)," \
  "$("$WINE64" --version)"
status=0
out=$(mktemp)
# One benchmark program; its output goes through a file, since the Wine services it starts
# would keep a pipe open after it ends.
bench() {
  local arch=$1 title=$2
  shift 2
  echo "=== $arch: $title (load average $(cut -d' ' -f1-3 /proc/loadavg))"
  (cd "$BUILD/$arch/bin" && timeout 1800 $NICE "$(wine_for "$arch")" "$@") >"$out" 2>&1 || status=1
  tr -d '\r' <"$out"
}

# The first Wine process of a session brings up the desktop and the devices, which writes
# the registry; the wineserver saves a changed registry up to 30 s later and answers no Wine
# process while it writes the files (about 50 to 70 ms here). The timing runs start after
# that save, so that it does not fall into one of them.
registry_time() { stat -c %y "$WINEPREFIX/system.reg" "$WINEPREFIX/user.reg" 2>/dev/null | sort | tail -n 1; }
before=$(registry_time)
(cd "$BUILD/x86_64/bin" && timeout "$WINE_TIMEOUT" "$WINE64" ./pontis_bench_dispatch.exe 1 idle) >/dev/null 2>&1
for _ in $(seq 400); do
  [ "$(registry_time)" != "$before" ] && break
  sleep 0.1
done

for arch in $ARCHES; do
  for run in $(seq "$DISPATCH_RUNS"); do
    bench "$arch" "dispatch delay while polling, run $run" ./pontis_bench_dispatch.exe 10
  done
  bench "$arch" "the polling's CPU without messages" ./pontis_bench_dispatch.exe 30 idle
  bench "$arch" "END_OF_TEST to RunTestEx returning" ./pontis_bench_run_end.exe "$RUN_END_RUNS"
done
# These register the local-server stand-in, which changes the registry again.
for arch in $ARCHES; do
  bench "$arch" "CallFuncEx against the local-server runner" ./pontis_bench_call_cost.exe "$CALL_PAIRS"
  bench "$arch" "CallFuncEx against the runner in process" ./pontis_bench_call_cost.exe 500 inproc
  bench "$arch" "CallFuncEx with the trace on, nothing reading it" ./pontis_bench_call_cost.exe "$CALL_PAIRS" trace
  bench "$arch" "CallFuncEx with the trace on, a debug monitor reading it" \
    ./pontis_bench_call_cost.exe "$CALL_PAIRS" trace monitored
  bench "$arch" "memory after 10,000 calls, 1,000 runs, 1,000 pages" ./pontis_bench_memory.exe
done
rm -f "$out"
exit "$status"
