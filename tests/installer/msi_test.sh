#!/usr/bin/env bash
# Installs, repairs and removes the Windows Installer package of each architecture with Wine's
# msiexec, in a Wine prefix of its own made fresh for the run (installing puts Pontis.dll into
# the system folder, where it must not shadow the builds the other tests register).
#
#   tests/installer/msi_test.sh BUILD_DIR
#
# Prints one line per check ("msi <arch>: <check>: ok" or "... FAILED") and ends with
# "N passed, N failed". Every Wine command is bounded by MSI_TIMEOUT seconds (default 120).
set -u
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export WINEPREFIX=$build/msi-prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
WINE32=/usr/lib/wine/wine
WINE64=/usr/lib/wine/wine64
limit=${MSI_TIMEOUT:-120}
logs=$build/msi-logs
passed=0
failed=0

CLASSES="{5672CF33-AD6E-11D4-9031-0050DA4F35E9} {1B0D0B35-F2C8-11D4-8ED5-00010219EB14} {A162FE44-41FB-11D5-8EF9-00010219EB14}"
PROGIDS="Vantix.KelTest Vantix.KelTest.1 Vantix.KELlinkDlgWrapper Vantix.KELlinkDlgWrapper.1
  Vantix.KovrinReportWrapper Vantix.KovrinReportWrapper.1"
LIBID="{5672CF34-AD6E-11D4-9031-0050DA4F35E9}"

check() {
  local what=$1
  shift
  if "$@"; then
    echo "msi $arch: $what: ok"
    passed=$((passed + 1))
  else
    echo "msi $arch: $what: FAILED"
    failed=$((failed + 1))
  fi
}

wine_run() { timeout "$limit" "$@" </dev/null; }
# The registry as a program of the architecture sees it (its reg.exe).
reg_query() { wine_run "$wine" reg query "$@" 2>/dev/null | tr -d '\r'; }
has_key() { wine_run "$wine" reg query "$1" >/dev/null 2>&1; }

# The registration count of a key in decimal, or "none" without the key or the value.
ref_count() {
  local hex
  hex=$(reg_query "$1" /v RefCount | sed -n 's/.*RefCount *REG_DWORD *0x\([0-9a-fA-F]*\).*/\1/p')
  if [ -n "$hex" ]; then echo $((16#$hex)); else echo none; fi
}

count_keys() {
  local c
  for c in $CLASSES; do echo "HKCR\\CLSID\\$c\\InprocServer32"; done
  echo "HKCR\\TypeLib\\$LIBID\\1.0\\0\\$platform"
}

# Every class and the type library carry the count $1 and name the module by its bare name.
counts_are() {
  local key
  for key in $(count_keys); do
    [ "$(ref_count "$key")" = "$1" ] || { echo "  $key: count $(ref_count "$key"), not $1" >&2; return 1; }
    reg_query "$key" /ve | grep -q 'REG_SZ *Pontis\.dll$' || { echo "  $key: not the bare Pontis.dll" >&2; return 1; }
  done
  local p
  for p in $PROGIDS; do has_key "HKCR\\$p\\CLSID" || { echo "  $p missing" >&2; return 1; }; done
}

entries_gone() {
  local c p
  for c in $CLASSES; do ! has_key "HKCR\\CLSID\\$c" || { echo "  CLSID\\$c left" >&2; return 1; }; done
  for p in $PROGIDS; do ! has_key "HKCR\\$p" || { echo "  $p left" >&2; return 1; }; done
  ! has_key "HKCR\\TypeLib\\$LIBID\\1.0\\0\\$platform" || { echo "  type library left" >&2; return 1; }
}

msiexec() {
  local step=$1
  shift
  wine_run "$WINE64" msiexec "$@" /qn /l*v "$(winepath_of "$logs/$arch-$step.log")"
}
winepath_of() { echo "Z:${1//\//\\}"; }

installed() { [ -f "$WINEPREFIX/drive_c/windows/$sysdir/Pontis.dll" ] && [ -f "$WINEPREFIX/drive_c/$programs/Pontis/scramble.exe" ]; }
removed() { [ ! -e "$WINEPREFIX/drive_c/windows/$sysdir/Pontis.dll" ] && [ ! -e "$WINEPREFIX/drive_c/$programs/Pontis" ]; }
# From C:\, so that the library search finds the module only where the package put it. The
# report wrapper starts the runner when it is made (and tells the user when it cannot), so
# the stand-in runner plays the installed runner meanwhile.
classes_created() {
  local runner rc
  runner=$(winepath_of "$build/$arch/bin/standin_runner.exe")
  wine_run "$wine" "$runner" /regserver || return 1
  (cd "$WINEPREFIX/drive_c" && wine_run "$wine" cscript //nologo 'C:\create_classes.js' >"$logs/$arch-cscript.log" 2>&1)
  rc=$?
  wine_run "$wine" "$runner" /unregserver
  return $rc
}
other_copy() { wine_run "$wine" regsvr32 /s "$@" "C:\\other-$arch\\Pontis.dll"; }

rm -rf "$WINEPREFIX" "$logs"
mkdir -p "$logs"
start=$(date +%s)
if ! timeout 300 "$WINE64" wineboot -i >/dev/null 2>&1; then
  echo "msi: the Wine prefix could not be made"
  echo "0 passed, 1 failed"
  exit 1
fi
wineserver -w
wineserver -p
trap 'wineserver -k 2>/dev/null' EXIT
cp "$here/../scripts/create_classes.js" "$WINEPREFIX/drive_c/"

for arch in i686 x86_64; do
  if [ "$arch" = i686 ]; then
    tag=x86 platform=win32 sysdir=syswow64 programs="Program Files (x86)" wine=$WINE32
  else
    tag=x64 platform=win64 sysdir=system32 programs="Program Files" wine=$WINE64
  fi
  msi=$(winepath_of "$build/$arch/bin/Pontis-$tag.msi")
  arch_start=$(date +%s)

  check "nothing registered before" entries_gone
  check "install" msiexec install /i "$msi"
  check "files in place" installed
  check "counts 1" counts_are 1
  check "classes created from cscript" classes_created
  # A repair (what /fvomus asks; Wine's msiexec has no /f) must not count again.
  check "repair" msiexec repair /i "$msi" REINSTALL=ALL REINSTALLMODE=vomus
  check "counts still 1 after the repair" counts_are 1
  check "uninstall" msiexec uninstall /x "$msi"
  check "files gone" removed
  check "entries gone" entries_gone

  # Another installation registered first keeps its entries and its count.
  mkdir -p "$WINEPREFIX/drive_c/other-$arch"
  cp "$build/$arch/bin/Pontis.dll" "$WINEPREFIX/drive_c/other-$arch/"
  check "other copy registered" other_copy
  check "install beside the other copy" msiexec install-shared /i "$msi"
  check "counts 2" counts_are 2
  check "uninstall beside the other copy" msiexec uninstall-shared /x "$msi"
  check "the other copy's entries stay with count 1" counts_are 1
  check "files gone" removed
  check "other copy unregistered" other_copy /u
  check "entries gone at last" entries_gone
  echo "msi $arch: $(( $(date +%s) - arch_start )) s"
done

echo "msi: $(( $(date +%s) - start )) s with the prefix"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
