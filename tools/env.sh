# Shared set-up for the project's commands: packages, builds, Wine prefixes and displays.
# Sourced by the commands in tools/; never touches ~/.wine.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$ROOT/build
export WINEPREFIX=$BUILD/wineprefix
export WINEDEBUG=-all
# No prompts for the optional .NET and HTML engines when the prefix is made.
# No crash dialog either: a crashing test program ends at once and counts as failed.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
WINE32=/usr/lib/wine/wine
WINE64=/usr/lib/wine/wine64
ARCHES="i686 x86_64"
# Every Wine command the commands run is bounded by a time-out: a short one (a registration,
# a script, a registry query) by this many seconds.
WINE_TIMEOUT=${WINE_TIMEOUT:-120}

PACKAGES="cmake ninja-build g++ clang libclang-rt-14-dev googletest libgtest-dev
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-i686
  binutils-mingw-w64-x86-64 wine wine64 wine32:i386 wine64-tools libwine-dev xvfb xauth imagemagick
  msitools wixl python3 procps"
# What the main job needs besides: a browser that renders the snapshot pages for docs/.
MAIN_PACKAGES="chromium-headless-shell"

log() { printf '== %s\n' "$*" >&2; }

# Installs those of the packages named (default: PACKAGES) that are missing.
ensure_packages() {
  local missing=() wanted=${*:-$PACKAGES}
  for p in $wanted; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  log "installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo dpkg --add-architecture i386
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

# Configures and builds one architecture's tree (i686 or x86_64), all of it or the targets
# named after the architecture.
build_arch() {
  local arch=$1
  shift
  log "build $arch${1:+ ($*)}"
  cmake -S "$ROOT" -B "$BUILD/$arch" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-$arch.cmake" >/dev/null || return 1
  ninja -C "$BUILD/$arch" -j "$(nproc)" "$@" >&2
}

# The native rule tests, the fuzz targets and the native scramble tool.
build_native() {
  log "build native"
  cmake -S "$ROOT" -B "$BUILD/native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null || return 1
  ninja -C "$BUILD/native" -j "$(nproc)" >&2
}

# Builds the module and its tests for both architectures (and the native rule tests).
build_all() {
  for arch in $ARCHES; do build_arch "$arch" || return 1; done
  if [ "${1:-}" = "--with-native" ]; then build_native || return 1; fi
}

# The Windows form of a path, as the prefix's Wine names it.
winepath_of() { timeout "$WINE_TIMEOUT" winepath -w "$1" 2>/dev/null; }

wine_for() { [ "$1" = x86_64 ] && echo "$WINE64" || echo "$WINE32"; }

STARTED_XVFB_PID=""
STARTED_WINESERVER=""

# A display for anything that makes a window: a new Xvfb on a free number. Xvfb takes the
# first free number itself and writes it out once it listens there (-displayfd), so runs
# that start at once (the two architectures' tests, other runs on the machine) never share a
# display: two programs on one display take the focus from each other's windows.
start_display() {
  local answer
  answer=$(mktemp) || return 1
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$answer" >/dev/null 2>&1 &
  STARTED_XVFB_PID=$!
  for _ in $(seq 100); do
    if grep -q '^[0-9][0-9]*$' "$answer"; then
      export DISPLAY=":$(head -n 1 "$answer")"
      rm -f "$answer"
      return 0
    fi
    kill -0 "$STARTED_XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$answer"
  kill "$STARTED_XVFB_PID" 2>/dev/null
  wait "$STARTED_XVFB_PID" 2>/dev/null
  STARTED_XVFB_PID=""
  log "Xvfb did not start"
  return 1
}

# A Wine prefix made whole: created, its windows unmanaged, and marked with the Wine version
# that made it once all that is done. A prefix without the mark (a run stopped while making
# it) or of another Wine version is made again.
make_prefix() {
  local dir=$1 version
  version=$("$WINE64" --version 2>/dev/null)
  if [ -f "$dir/.pontis-prefix" ] && [ "$(cat "$dir/.pontis-prefix")" = "$version" ]; then return 0; fi
  if [ -e "$dir" ]; then
    log "Wine prefix $dir is incomplete or of another Wine: made again"
    rm -rf "$dir"
  fi
  log "creating Wine prefix $dir"
  mkdir -p "$(dirname "$dir")"
  WINEPREFIX=$dir timeout 300 "$WINE64" wineboot -i >/dev/null 2>&1 || return 1
  # Without a window manager under Xvfb, Wine waits about 2 s for each closing window unless
  # its windows are unmanaged.
  WINEPREFIX=$dir timeout 60 "$WINE64" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f \
    >/dev/null 2>&1 || return 1
  # The wineserver writes the registry when it ends.
  if ! WINEPREFIX=$dir timeout 60 wineserver -w; then
    WINEPREFIX=$dir wineserver -k
    return 1
  fi
  echo "$version" >"$dir/.pontis-prefix"
}

# A copy of a whole prefix (made by make_prefix), in place of anything at the target.
copy_prefix() {
  rm -rf "$2" && cp -a "$1" "$2"
}

# The prefix WINEPREFIX names, made whole if it is not; a persistent wineserver keeps many
# short Wine processes in a row reliable.
start_wine() {
  make_prefix "$WINEPREFIX" || return 1
  wineserver -p
  STARTED_WINESERVER=$WINEPREFIX
}

stop_all() {
  if [ -n "$STARTED_WINESERVER" ]; then
    WINEPREFIX=$STARTED_WINESERVER wineserver -k 2>/dev/null
    STARTED_WINESERVER=""
  fi
  if [ -n "$STARTED_XVFB_PID" ]; then
    kill "$STARTED_XVFB_PID" 2>/dev/null
    wait "$STARTED_XVFB_PID" 2>/dev/null
    STARTED_XVFB_PID=""
  fi
}
