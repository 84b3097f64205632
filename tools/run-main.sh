#!/usr/bin/env bash
# The main job on a fresh machine: installs what is missing, builds Pontis.dll for both
# architectures, registers each with regsvr32 into the project's own Wine prefix (32-bit
# into the 32-bit registry view, 64-bit into the 64-bit one) together with the stand-in host
# (PontisStandins.dll) and the stand-in runner's local server (standin_runner.exe), and runs
# the sample host test through cscript: it runs the sample tests through the real engine.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
trap stop_all EXIT

ensure_packages || exit 1
build_all || exit 1
start_display || exit 1
start_wine || exit 1

status=0
for arch in $ARCHES; do
  wine=$(wine_for "$arch")
  if [ "$arch" = x86_64 ]; then sysdir='C:\windows\system32'; else sysdir='C:\windows\syswow64'; fi
  dll=$(WINEPREFIX=$WINEPREFIX winepath -w "$BUILD/$arch/bin/Pontis.dll")
  host_dll=$(WINEPREFIX=$WINEPREFIX winepath -w "$BUILD/$arch/bin/PontisStandins.dll")
  runner=$(WINEPREFIX=$WINEPREFIX winepath -w "$BUILD/$arch/bin/standin_runner.exe")
  script=$(WINEPREFIX=$WINEPREFIX winepath -w "$ROOT/tests/scripts/main_job.vbs")
  echo "=== Pontis.dll, $arch"
  "$wine" "$sysdir\\regsvr32.exe" /s "$dll" || { echo "regsvr32 failed"; status=1; continue; }
  # The stand-ins: without them the script reports what is missing and goes on.
  "$wine" "$sysdir\\regsvr32.exe" /s "$host_dll" || { echo "regsvr32 of the stand-in host failed"; status=1; }
  "$wine" "$runner" /regserver || { echo "registration of the stand-in runner failed"; status=1; }
  # Every entry names the module by its bare file name, so the host process finds it through
  # its library search: the script runs in the module's folder, as a host would beside it.
  pages=$BUILD/$arch/pages
  mkdir -p "$pages"
  pagesw=$(WINEPREFIX=$WINEPREFIX winepath -w "$pages")
  (cd "$BUILD/$arch/bin" && "$wine" "$sysdir\\cscript.exe" //nologo "$script" "$pagesw") | tr -d '\r' || status=1
  "$wine" "$runner" /unregserver || { echo "unregistration of the stand-in runner failed"; status=1; }
  "$wine" "$sysdir\\regsvr32.exe" /s /u "$host_dll" || { echo "regsvr32 /u of the stand-in host failed"; status=1; }
  "$wine" "$sysdir\\regsvr32.exe" /s /u "$dll" || { echo "regsvr32 /u failed"; status=1; }
done
exit $status
