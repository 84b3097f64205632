#!/usr/bin/env bash
# The long campaign of the dispatch fuzzer: random IDispatch calls on the module's three
# classes, in child processes under Wine, for each architecture; prints per architecture
# "calls N crashes C hangs H" and each crash with the call that caused it (replay one with
# pontis_dispatch_fuzz.exe --show SEED INDEX).
#   tools/run-dispatch-fuzz.sh [COUNT [SEED]]      defaults: 100000 calls, seed from the clock
set -u
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
trap stop_all EXIT

COUNT=${1:-100000}
SEED=${2:-$(date +%s)}
status=0

ensure_packages || exit 1
build_all || exit 1
start_display || exit 1
start_wine || exit 1
for arch in $ARCHES; do
  log "dispatch fuzzer, $arch: $COUNT calls, seed $SEED"
  fuzz_log=$BUILD/dispatch-fuzz-$arch.log
  # About 30 s per 100,000 calls; bounded by a second per hundred calls, and 10 minutes at least.
  limit=$(( COUNT / 100 > 600 ? COUNT / 100 : 600 ))
  (cd "$BUILD/$arch/bin" && timeout "$limit" "$(wine_for "$arch")" ./pontis_dispatch_fuzz.exe "$SEED" "$COUNT") \
    >"$fuzz_log" 2>/dev/null
  rc=$?
  grep -E '^(crash|hang) ' "$fuzz_log" | head -n 50
  echo "$arch: $(tail -n 1 "$fuzz_log")"
  [ "$rc" -eq 0 ] || status=1
done
exit $status
