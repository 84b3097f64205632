#!/usr/bin/env bash
# The main job on a fresh machine: installs what is missing, builds Pontis.dll for both
# architectures, registers each with regsvr32 into the project's own Wine prefix (32-bit
# into the 32-bit registry view, 64-bit into the 64-bit one) together with the stand-in host
# (PontisStandins.dll) and the stand-in runner's local server (standin_runner.exe), and runs
# the sample host test through cscript: it runs the sample tests through the real engine.
# Then the authoring side: both authoring dialogs filled in by author_dialogs.exe, and the
# lines they composed run through cscript (screenshots of the forms into docs/). Everything
# runs on a copy of samples/ at the fixed place C:\Tests of the prefix, so that neither the
# output nor a picture names the folder of the checkout; the 64-bit run's snapshot pages are
# rendered into docs/ too.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

# The samples as the host tests and the dialogs meet them: C:\Tests\Login,
# C:\Tests\Modules\Checkout.kms and the Archeon folder C:\Tests\Archeon.
TESTS_COPY=$WINEPREFIX/drive_c/Tests
TESTS_PLACE='C:\Tests'
trap 'rm -rf "$TESTS_COPY"; stop_all' EXIT

ensure_packages $PACKAGES $MAIN_PACKAGES || exit 1
build_all || exit 1
start_display || exit 1
start_wine || exit 1

# The authoring side: author_dialogs.exe opens both authoring dialogs of the registered module
# and fills them in as a user would, then runs the lines they composed through cscript
# inside the host test that holds them (tests/scripts/host_test_with_line.vbs). The 64-bit run also takes the screenshots of the filled forms
# for the README: the tool names each dialog's rectangle in a .rect file and waits for .done.
author_dialogs() {
  local arch=$1 wine=$2 sysdir=$3 shots="" shotsw="" rc
  echo "=== Authoring dialogs, $arch"
  # The installed runner's version, as its installation writes it: the dialogs check it.
  timeout "$WINE_TIMEOUT" "$wine" "$sysdir\\reg.exe" add 'HKLM\SOFTWARE\Vantix\Kovrin\CurrentVersion' /v Version \
    /t REG_SZ /d 9.0.0.0 /f >/dev/null 2>&1 || echo "the runner's version cannot be written"
  if [ "$arch" = x86_64 ] && command -v import >/dev/null; then
    shots=$BUILD/shots
    rm -rf "$shots"
    mkdir -p "$shots"
    shotsw=$(winepath_of "$shots")
  fi
  local linew
  linew=$(winepath_of "$ROOT/tests/scripts/host_test_with_line.vbs")
  (cd "$BUILD/$arch/bin" && timeout 600 "$wine" ./author_dialogs.exe "$TESTS_PLACE" "$linew" ${shotsw:+"$shotsw"}) \
    >"$BUILD/author-$arch.log" 2>&1 &
  local pid=$! rect name x y w h
  while kill -0 "$pid" 2>/dev/null; do
    for rect in ${shots:+"$shots"/*.rect}; do
      [ -e "$rect" ] || continue
      read -r x y w h <"$rect"
      name=$(basename "$rect" .rect)
      import -window root -crop "${w}x${h}+${x}+${y}" +repage "$ROOT/docs/authoring-$name.png" ||
        echo "screenshot $name failed"
      rm -f "$rect"
      touch "$shots/$name.done"
    done
    sleep 0.2
  done
  wait "$pid"
  rc=$?
  tr -d '\r' <"$BUILD/author-$arch.log"
  return $rc
}

# A short Wine command of the architecture, bounded by the time-out.
bounded() { timeout "$WINE_TIMEOUT" "$wine" "$@"; }

# The snapshot pages of the run and of the call (the first two the job wrote) as a browser
# shows them, for the README.
render_pages() {
  local pages=$1 page name browser
  browser=$(command -v chromium-headless-shell) || { echo "no browser: the snapshot pictures are not made"; return 0; }
  for page in "Pontis0.htm snapshot-test-run" "Pontis1.htm snapshot-function-call"; do
    read -r page name <<<"$page"
    [ -f "$pages/$page" ] || { echo "no page $page"; return 1; }
    timeout 120 "$browser" --no-sandbox --hide-scrollbars --window-size=760,420 \
      --screenshot="$ROOT/docs/$name.png" "file://$pages/$page" >/dev/null 2>&1 || { echo "$name not rendered"; return 1; }
  done
}

status=0
for arch in $ARCHES; do
  wine=$(wine_for "$arch")
  if [ "$arch" = x86_64 ]; then sysdir='C:\windows\system32'; else sysdir='C:\windows\syswow64'; fi
  dll=$(winepath_of "$BUILD/$arch/bin/Pontis.dll")
  host_dll=$(winepath_of "$BUILD/$arch/bin/PontisStandins.dll")
  runner=$(winepath_of "$BUILD/$arch/bin/standin_runner.exe")
  script=$(winepath_of "$ROOT/tests/scripts/main_job.vbs")
  echo "=== Pontis.dll, $arch"
  bounded "$sysdir\\regsvr32.exe" /s "$dll" || { echo "regsvr32 failed"; status=1; continue; }
  # The stand-ins: without them the script reports what is missing and goes on.
  bounded "$sysdir\\regsvr32.exe" /s "$host_dll" || { echo "regsvr32 of the stand-in host failed"; status=1; }
  bounded "$runner" /regserver || { echo "registration of the stand-in runner failed"; status=1; }
  # Every entry names the module by its bare file name, so the host process finds it through
  # its library search: the script runs in the module's folder, as a host would beside it.
  # A fresh copy of the samples for each architecture, and new pages (Pontis0.htm upward).
  rm -rf "$TESTS_COPY" && cp -r "$ROOT/samples" "$TESTS_COPY" || { echo "the samples cannot be copied"; status=1; continue; }
  pages=$BUILD/$arch/pages
  rm -rf "$pages"
  mkdir -p "$pages"
  pagesw=$(winepath_of "$pages")
  # Through a file, so that the script's exit code is the one looked at.
  (cd "$BUILD/$arch/bin" && timeout 600 "$wine" "$sysdir\\cscript.exe" //nologo "$script" "$pagesw" "$TESTS_PLACE") \
    >"$BUILD/main-$arch.log" 2>&1 || { echo "the host test failed"; status=1; }
  tr -d '\r' <"$BUILD/main-$arch.log"
  if [ "$arch" = x86_64 ]; then render_pages "$pages" || status=1; fi
  author_dialogs "$arch" "$wine" "$sysdir" || status=1
  bounded "$runner" /unregserver || { echo "unregistration of the stand-in runner failed"; status=1; }
  bounded "$sysdir\\regsvr32.exe" /s /u "$host_dll" || { echo "regsvr32 /u of the stand-in host failed"; status=1; }
  bounded "$sysdir\\regsvr32.exe" /s /u "$dll" || { echo "regsvr32 /u failed"; status=1; }
done
exit $status
