#!/usr/bin/env bash
# The benchmarks the project keeps, for both architectures: how soon host window messages
# are dispatched while a test run polls the runner, and what the wait costs in CPU.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
trap stop_all EXIT
ensure_packages || exit 1
build_all || exit 1
start_display || exit 1
start_wine || exit 1
for arch in $ARCHES; do
  for mode in "" idle; do
    echo "=== $arch ${mode:-with messages}"
    (cd "$BUILD/$arch/bin" && "$(wine_for "$arch")" ./pontis_bench_dispatch.exe 10 $mode) | tr -d '\r'
  done
done
