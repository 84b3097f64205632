#!/usr/bin/env bash
# Installs, repairs and removes the Windows Installer package of each architecture with Wine's
# msiexec, in a Wine prefix of its own made fresh for the run (installing puts Pontis.dll into
# the system folder, where it must not shadow the builds the other tests register).
#
#   tests/installer/msi_test.sh BUILD_DIR
#
# For each package: its tables (the registration's conditions and order, the rollback
# actions, the search for a lost registration, the major upgrade), install, the classes
# created from cscript, repair, a registration lost to "regsvr32 /u" and restored by a
# repair, removal, removing the feature alone, installing and removing beside another
# registered copy, a removal that fails after the files went, which must roll back to the
# product installed and registered, and upgrades: a rebuild at the same version and a
# package one build later (made by the test with installer/package.cmake), each leaving one
# product, and the older package refused over the newer. Then both packages installed
# together: a repair of the 32-bit one beside the 64-bit one, either removed first.
#
# Prints one line per check ("msi <arch>: <check>: ok (N ms)" or "... FAILED") and ends with
# "N passed, N failed". Every Wine command is bounded by MSI_TIMEOUT seconds (default 120).
# With PONTIS_PRISTINE_PREFIX naming a freshly made prefix, the run's prefix is a copy of it
# instead of a new one.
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


# The architecture the next checks are about: its package, its registry view (the reg.exe
# and cscript of that architecture) and its folders.
use_arch() {
  arch=$1
  if [ "$arch" = i686 ]; then
    tag=x86 platform=win32 sysdir=syswow64 programs="Program Files (x86)" wine=$WINE32
  else
    tag=x64 platform=win64 sysdir=system32 programs="Program Files" wine=$WINE64
  fi
  package=$build/$arch/bin/Pontis-$tag.msi
  msi=$(winepath_of "$package")
}

check() {
  local what=$1 began
  shift
  began=$(date +%s%N)
  if "$@"; then
    echo "msi $arch: $what: ok ($(( ($(date +%s%N) - began) / 1000000 )) ms)"
    passed=$((passed + 1))
  else
    echo "msi $arch: $what: FAILED"
    failed=$((failed + 1))
  fi
}

wine_run() { timeout "$limit" "$@" </dev/null; }

# The module's entries as this architecture's registry view shows them, from one cscript
# (tests/scripts/module_entries.js: "class", "progid" and "typelib" lines); nothing when it
# cannot tell all of them.
entries() {
  local state
  state=$(cd "$WINEPREFIX/drive_c" && wine_run "$wine" cscript //nologo 'C:\module_entries.js' 2>/dev/null | tr -d '\r')
  [ "$(grep -c '^\(class\|progid\|typelib\) ' <<<"$state")" -eq 11 ] && echo "$state"
}

# Checks the entries with an awk program that prints what is wrong; $1 is handed to it as n.
entries_show() {
  local state wrong
  state=$(entries) || { echo "  the entries could not be read" >&2; return 1; }
  wrong=$(awk -v n="${2:-}" -v p="$platform" "$1" <<<"$state")
  [ -z "$wrong" ] || { echo "$wrong" >&2; return 1; }
}

# Nothing of the module in either architecture's view: no class key in either, no ProgID,
# no type library key of either platform.
nothing_in_either_view() {
  local a saved=$arch state wrong=""
  for a in i686 x86_64; do
    use_arch "$a"
    state=$(entries) || { wrong="$wrong  the $a entries could not be read"$'\n'; continue; }
    wrong=$wrong$(awk -v a="$a" '$1 == "typelib" && $3 != "-" { print "  " a ": type library " $2 " left" }
      $1 != "typelib" && $3 != "-" { print "  " a ": " $1 " " $2 " left" }' <<<"$state")
  done
  use_arch "$saved"
  [ -z "$wrong" ] || { echo "$wrong" >&2; return 1; }
}

# Every class and the type library carry the count $1 and name the module by its bare name.
counts_are() {
  entries_show '
    $1 == "class" && ($3 != "Pontis.dll" || $4 != n) { print "  " $2 ": " $3 ", count " $4 }
    $1 == "progid" && $3 == "-" { print "  " $2 " missing" }
    $1 == "typelib" && $2 == p && ($3 != "Pontis.dll" || $4 != n) { print "  type library: " $3 ", count " $4 }' "$1"
}

# The class keys of this architecture's view and its platform's type library key are gone
# (the ProgIDs both views share are not looked at).
view_entries_gone() {
  entries_show '
    $1 == "class" && $3 != "-" { print "  CLSID\\" $2 " left" }
    $1 == "typelib" && $2 == p && $3 != "-" { print "  type library left" }'
}

entries_gone() {
  view_entries_gone && entries_show '$1 == "progid" && $3 != "-" { print "  " $2 " left" }'
}

# Wine's 64-bit msiexec, as a win64 prefix runs it for either package; msiexec32 runs the
# 32-bit one, which a 32-bit package may meet too.
msiexec() {
  local step=$1
  shift
  wine_run "${installer_loader:-$WINE64}" msiexec "$@" /qn /l*v "$(winepath_of "$logs/$arch-$step.log")"
}
msiexec32() {
  local installer_loader=$WINE32
  msiexec "$@"
}
# msiexec that must fail (and end: a time-out is no failure of the installation).
msiexec_fails() {
  local rc
  msiexec "$@"
  rc=$?
  [ "$rc" -ne 0 ] && [ "$rc" -ne 124 ]
}
winepath_of() { echo "Z:${1//\//\\}"; }

# The installed products of this package's upgrade code, as the installer keeps them
# (HKLM\Software\Classes\Installer\UpgradeCodes\<packed code>, one value per product).
products_are() {
  local code packed listing rc count
  code=$(property UpgradeCode | tr -d '{}-')
  packed=$(rev <<<"${code:0:8}")$(rev <<<"${code:8:4}")$(rev <<<"${code:12:4}")$(sed 's/\(.\)\(.\)/\2\1/g' <<<"${code:16}")
  listing=$(wine_run "$WINE64" reg query "HKLM\\Software\\Classes\\Installer\\UpgradeCodes\\$packed" 2>/dev/null)
  rc=$?
  # reg answers 1 when the key is missing: no product.
  [ "$rc" -le 1 ] || { echo "  reg query failed ($rc)" >&2; return 1; }
  count=$(tr -d '\r' <<<"$listing" | grep -c 'REG_SZ')
  [ "$count" -eq "$1" ] || { echo "  $count products of the upgrade code" >&2; return 1; }
}

module_in_place() { [ -f "$WINEPREFIX/drive_c/windows/$sysdir/Pontis.dll" ]; }
installed() { module_in_place && [ -f "$WINEPREFIX/drive_c/$programs/Pontis/scramble.exe" ]; }
removed() { [ ! -e "$WINEPREFIX/drive_c/windows/$sysdir/Pontis.dll" ] && [ ! -e "$WINEPREFIX/drive_c/$programs/Pontis" ]; }
# From C:\, so that the library search finds the module only where the package put it.
# Creating the classes asks nothing of a runner (none is installed here).
classes_created() {
  (cd "$WINEPREFIX/drive_c" && wine_run "$wine" cscript //nologo 'C:\create_classes.js' >"$logs/$arch-cscript.log" 2>&1)
}
other_copy() { wine_run "$wine" regsvr32 /s "$@" "C:\\other-$arch\\Pontis.dll"; }
# A stray "regsvr32 /u" of the installed module, as from any prompt.
installed_copy_unregistered() { wine_run "$wine" regsvr32 /s /u "C:\\windows\\$sysdir\\Pontis.dll"; }

# ---- The package's tables ----

# One column of the row of a table whose first column is key: "table_value Table key column".
table_value() {
  msiinfo export "$package" "$1" | tail -n +4 | tr -d '\r' |
    awk -F '\t' -v key="$2" -v col="$3" '$1 == key { print $col; exit }'
}
property() { table_value Property "$1" 2; }
sequence_of() { table_value InstallExecuteSequence "$1" 3; }
condition_of() { table_value InstallExecuteSequence "$1" 2; }
type_of() { table_value CustomAction "$1" 2; }
target_of() { table_value CustomAction "$1" 4; }

# "first" comes before "second" in the execute sequence.
runs_before() {
  local a b
  a=$(sequence_of "$1")
  b=$(sequence_of "$2")
  [ -n "$a" ] && [ -n "$b" ] && [ "$a" -lt "$b" ] || { echo "  $1 ($a) not before $2 ($b)" >&2; return 1; }
}
condition_is() { [ "$(condition_of "$1")" = "$2" ] || { echo "  $1: condition '$(condition_of "$1")'" >&2; return 1; }; }
# A rollback action (msidbCustomActionTypeRollback 256, in the script 1024) run by the
# system's regsvr32 with these arguments.
rollback_running() {
  local type
  type=$(type_of "$1")
  [ -n "$type" ] && (( (type & 256) && (type & 1024) )) && [ "$(target_of "$1")" = "$2" ] ||
    { echo "  $1: type $type, '$(target_of "$1")'" >&2; return 1; }
}

# Registration on every new installation of the feature in this product (a major upgrade's
# new product included: the component's own state there still shows the old product's
# copy), and on a repair only when the registration is lost; unregistration when the
# feature leaves this product, before the file goes.
registration_sequenced() {
  local register='&Pontis=3 AND (NOT !Pontis=3 OR NOT PONTIS_REGISTERED)' unregister='&Pontis=2 AND !Pontis=3'
  condition_is RegisterPontis "$register" && condition_is UndoRegisterPontis "$register" &&
    condition_is UnregisterPontis "$unregister" && condition_is UndoUnregisterPontis "$unregister" &&
    runs_before InstallFiles RegisterPontis && runs_before UnregisterPontis RemoveFiles &&
    (( $(type_of RegisterPontis) & 1024 )) && (( ! ($(type_of RegisterPontis) & 64) ))
}
# The undo of the registration after it, so that a failed registration is not undone; the
# undo of the unregistration (a registration) before it, so that a removal that fails or
# is cancelled later leaves the product registered.
rollbacks_sequenced() {
  runs_before RegisterPontis UndoRegisterPontis && runs_before UndoUnregisterPontis UnregisterPontis &&
    rollback_running UndoRegisterPontis '/s /u "[#PontisDll]"' && rollback_running UndoUnregisterPontis '/s "[#PontisDll]"'
}
# A search of HKCR (root 0) for the key $2 (RegLocator type 2 raw, + 16 for the 64-bit
# view when $3 is 18) sets the property $1.
searched_for() {
  local signature type
  signature=$(table_value AppSearch "$1" 2)
  type=$(table_value RegLocator "$signature" 5)
  [ -n "$signature" ] && [ "$(table_value RegLocator "$signature" 2)" = 0 ] &&
    [ "$(table_value RegLocator "$signature" 3)" = "$2" ] && [ "$type" = "$3" ] ||
    { echo "  $1: search '$signature', type '$type'" >&2; return 1; }
}
# PONTIS_REGISTERED tells whether this architecture's view holds the engine class's server
# key, before costing decides what the execute sequence does. The 32-bit package takes, on
# a 64-bit system, the search of Wow6432Node\CLSID in the 64-bit view, which reads alike
# from any installer process.
registration_searched() {
  local key='CLSID\{5672CF33-AD6E-11D4-9031-0050DA4F35E9}\InprocServer32'
  runs_before AppSearch CostFinalize || return 1
  if [ "$tag" = x64 ]; then
    searched_for PONTIS_REGISTERED "$key" 18
    return
  fi
  searched_for PONTIS_REGISTERED "$key" 2 && searched_for PONTIS_REGISTERED_WOW64 "Wow6432Node\\$key" 18 &&
    runs_before AppSearch TakeWow64Search && runs_before TakeWow64Search CostFinalize &&
    condition_is TakeWow64Search VersionNT64 && [ "$(type_of TakeWow64Search)" -eq $((51 + 2048)) ] &&
    [ "$(table_value CustomAction TakeWow64Search 3)" = PONTIS_REGISTERED ] &&
    [ "$(target_of TakeWow64Search)" = '[PONTIS_REGISTERED_WOW64]' ]
}

# A major upgrade: earlier versions of the same upgrade code, and this version itself (a
# rebuild), are found and removed (and so unregistered) before the new product is
# installed and registers.
upgrade_sequenced() {
  local upgrade version row=""
  upgrade=$(property UpgradeCode)
  version=$(property ProductVersion)
  local attributes property
  # A row of the upgrade code up to this version, inclusive (512), not only detecting (2).
  while read -r attributes property; do
    (( (attributes & 2) == 0 && (attributes & 512) )) && row=$property
  done < <(msiinfo export "$package" Upgrade | tail -n +4 | tr -d '\r' |
    awk -F '\t' -v code="$upgrade" -v max="$version" '$1 == code && $2 == "" && $3 == max { print $5, $7 }')
  [ -n "$row" ] || { echo "  no row that finds versions up to $version" >&2; return 1; }
  property SecureCustomProperties | tr ';' '\n' | grep -qx "$row" || { echo "  $row not secure" >&2; return 1; }
  runs_before FindRelatedProducts RemoveExistingProducts && runs_before InstallValidate RemoveExistingProducts &&
    runs_before RemoveExistingProducts InstallInitialize
}

# ---- A removal that fails after the files went ----

# The package with a deferred action after RemoveFiles that fails when PONTIS_FAIL_REMOVAL
# is set, as its own product. It holds the module alone: Wine's rollback stops at a file it
# cannot restore into a folder the removal took away (the tool's), before the undo of the
# unregistration.
make_failing_variant() {
  local variant=$1 product template q
  product="{$(tr 'a-f' 'A-F' </proc/sys/kernel/random/uuid)}"
  template=$(msiinfo suminfo "$package" | sed -n 's/^Template: //p')
  cp "$package" "$variant" || return 1
  msibuild "$variant" -s "Installation Database" "Vantix" "$template" "{$(tr 'a-f' 'A-F' </proc/sys/kernel/random/uuid)}" ||
    return 1
  for q in "UPDATE \`Property\` SET \`Value\`='$product' WHERE \`Property\`='ProductCode'" \
    "DELETE FROM \`FeatureComponents\` WHERE \`Component_\`='PontisTool'" \
    "DELETE FROM \`File\` WHERE \`File\`='ScrambleExe'" \
    "DELETE FROM \`Component\` WHERE \`Component\`='PontisTool'" \
    "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('FailAfterRemoval', 3122, 'PONTIS_REGSVR32', '/s C:\\no-such-module.dll')" \
    "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('FailAfterRemoval', 'REMOVE=\"ALL\" AND PONTIS_FAIL_REMOVAL', 3600)"; do
    msibuild "$variant" -q "$q" >/dev/null 2>&1 || { echo "  msibuild: $q" >&2; return 1; }
  done
}

# ---- Packages of other builds ----

# This architecture's package built again by its own recipe with the version $1 (or, with
# "+1", the package's version one build later), as $2.
make_package_at() {
  local version=$1 fields
  if [ "$version" = +1 ]; then
    IFS=. read -ra fields <<<"$(property ProductVersion)"
    version=${fields[0]}.${fields[1]}.$((fields[2] + 1))
  fi
  cmake -DWIXL=wixl -DMSIBUILD=msibuild -DMSIINFO=msiinfo -DARCH="$tag" -DVERSION="$version" \
    -DBIN_DIR="$build/$arch/bin" -DOUT="$2" -P "$here/../../installer/package.cmake" >/dev/null &&
    [ "$(msiinfo export "$2" Property | tr -d '\r' | awk -F '\t' '$1 == "ProductVersion" { print $2 }')" = "$version" ]
}

# ---- The run ----

rm -rf "$WINEPREFIX" "$logs"
mkdir -p "$logs"
start=$(date +%s)
if [ -n "${PONTIS_PRISTINE_PREFIX:-}" ] && [ -f "$PONTIS_PRISTINE_PREFIX/system.reg" ]; then
  cp -a "$PONTIS_PRISTINE_PREFIX" "$WINEPREFIX"
elif ! timeout 300 "$WINE64" wineboot -i >/dev/null 2>&1; then
  echo "msi: the Wine prefix could not be made"
  echo "0 passed, 1 failed"
  exit 1
fi
timeout 60 wineserver -w
wineserver -p
trap 'wineserver -k 2>/dev/null' EXIT
cp "$here/../scripts/create_classes.js" "$here/../scripts/module_entries.js" "$WINEPREFIX/drive_c/"

for a in i686 x86_64; do
  use_arch "$a"
  arch_start=$(date +%s)

  check "registration sequenced for new installations and removal" registration_sequenced
  check "rollback actions sequenced" rollbacks_sequenced
  check "major upgrade sequenced" upgrade_sequenced
  check "lost registration searched in this view" registration_searched

  check "nothing registered before" entries_gone
  check "install" msiexec install /i "$msi"
  check "files in place" installed
  check "counts 1" counts_are 1
  check "classes created from cscript" classes_created
  # A repair (what /fvomus asks; Wine's msiexec /f does not find the installed product) must
  # not count again.
  check "repair" msiexec repair /i "$msi" REINSTALL=ALL REINSTALLMODE=vomus
  check "counts still 1 after the repair" counts_are 1
  # A stray "regsvr32 /u" takes every entry; the repair registers again, counted once.
  check "installed module unregistered by hand" installed_copy_unregistered
  check "entries gone after regsvr32 /u" view_entries_gone
  check "repair after regsvr32 /u" msiexec repair-lost /i "$msi" REINSTALL=ALL REINSTALLMODE=vomus
  check "counts 1 after the repair restored them" counts_are 1
  check "classes created after the repair restored them" classes_created
  if [ "$arch" = i686 ]; then
    check "repair with the 32-bit msiexec" msiexec32 repair-32 /i "$msi" REINSTALL=ALL REINSTALLMODE=vomus
    check "counts still 1 after the 32-bit msiexec's repair" counts_are 1
    check "installed module unregistered by hand again" installed_copy_unregistered
    check "repair with the 32-bit msiexec after regsvr32 /u" msiexec32 repair-32-lost /i "$msi" REINSTALL=ALL REINSTALLMODE=vomus
    check "counts 1 after the 32-bit msiexec restored them" counts_are 1
  fi
  check "uninstall" msiexec uninstall /x "$msi"
  check "files gone" removed
  check "nothing left in either view" nothing_in_either_view

  # Removing the feature alone unregisters as the product's removal does.
  check "install for the feature's removal" msiexec install-feature /i "$msi"
  check "feature removed" msiexec feature-removal /i "$msi" REMOVE=Pontis
  check "module gone with the feature" removed
  check "nothing left in either view after the feature's removal" nothing_in_either_view
  check "no product left after the feature's removal" products_are 0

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

  # A removal that fails after the files went is rolled back: the module is back,
  # registered with its count and working, and the product can still be removed.
  variant=$build/$arch/Pontis-$tag-failing-removal.msi
  check "failing variant made" make_failing_variant "$variant"
  variant_msi=$(winepath_of "$variant")
  check "variant installed" msiexec variant-install /i "$variant_msi"
  check "variant counts 1" counts_are 1
  check "removal that fails" msiexec_fails variant-failing-removal /x "$variant_msi" PONTIS_FAIL_REMOVAL=1
  check "module back after the rollback" module_in_place
  check "counts 1 after the rollback" counts_are 1
  check "classes created after the rollback" classes_created
  check "variant removed" msiexec variant-removal /x "$variant_msi"
  check "entries gone after the variant" entries_gone

  # Upgrades: a rebuild at the same version replaces the product, and so does the package
  # one build later; each leaves one product, counted once, and the removal nothing.
  rebuilt=$build/$arch/Pontis-$tag-rebuilt.msi
  later=$build/$arch/Pontis-$tag-later.msi
  check "package rebuilt at the same version" make_package_at "$(property ProductVersion)" "$rebuilt"
  check "package one build later made" make_package_at +1 "$later"
  check "install before the upgrades" msiexec upgrade-first /i "$msi"
  check "rebuild at the same version installed" msiexec upgrade-same /i "$(winepath_of "$rebuilt")"
  check "one product after the rebuild" products_are 1
  check "counts 1 after the rebuild" counts_are 1
  check "later package installed" msiexec upgrade-later /i "$(winepath_of "$later")"
  check "one product after the upgrade" products_are 1
  check "counts 1 after the upgrade" counts_are 1
  check "classes created after the upgrade" classes_created
  check "older package refused over the newer" msiexec_fails upgrade-older /i "$msi"
  check "one product after the refusal" products_are 1
  check "upgraded product removed" msiexec upgrade-removal /x "$(winepath_of "$later")"
  check "no product left after the upgrade's removal" products_are 0
  check "nothing left in either view after the upgrade's removal" nothing_in_either_view
  echo "msi $arch: $(( $(date +%s) - arch_start )) s"
done

# Both packages: a repair of one restores its own lost registration only; removing either
# leaves the other architecture working, with its counts, ProgIDs and type library;
# removing both leaves nothing in either view.
both_start=$(date +%s)
for first in x86_64 i686; do
  if [ "$first" = x86_64 ]; then second=i686; else second=x86_64; fi
  for a in i686 x86_64; do
    use_arch "$a"
    check "both installed: install" msiexec both-install /i "$msi"
  done
  if [ "$first" = x86_64 ]; then
    # The 32-bit registration lost beside the 64-bit one: the repair sees this view alone.
    use_arch i686
    check "both installed: 32-bit module unregistered by hand" installed_copy_unregistered
    check "both installed: 32-bit package repaired" msiexec both-repair /i "$msi" REINSTALL=ALL REINSTALLMODE=vomus
    check "both installed: 32-bit counts 1 after the repair" counts_are 1
    use_arch x86_64
    check "both installed: 64-bit counts still 1 after the 32-bit repair" counts_are 1
  fi
  use_arch "$first"
  check "both installed: removed first" msiexec both-removal /x "$msi"
  check "both installed: entries of the one removed first gone from its view" view_entries_gone
  use_arch "$second"
  check "both installed: the other's counts stay 1 (its $first twin removed)" counts_are 1
  check "both installed: the other's classes created (its $first twin removed)" classes_created
  check "both installed: removed second" msiexec both-removal /x "$msi"
  for a in i686 x86_64; do
    use_arch "$a"
    check "both removed: entries gone" entries_gone
  done
done
echo "msi both: $(( $(date +%s) - both_start )) s"

echo "msi: $(( $(date +%s) - start )) s with the prefix"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
