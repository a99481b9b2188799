#!/usr/bin/env bash
# Builds the Debian packages of a build tree (scripts/make-packages.sh) and checks them:
#   - lintian reports no error (its warnings are printed);
#   - systemd-analyze verify accepts the units as installed;
#   - the packages unpack together into a scratch root (dpkg --root), every program in
#     /usr/bin there has a manual page that man -l formats without a warning, and every
#     program finds its libraries among the packaged ones;
#   - for the build machine's own architecture also: every installed header compiles
#     with the pkg-config flags of the development package, the installed web console
#     serves its page and the plotting library from where they are installed, and the
#     installed driver, set up as its service sets it up, answers by its instance name.
# Exit status 77 (a skip) when a tool it needs is missing, with the reason.
# Usage: scripts/check-packages.sh BUILD_DIR [OUT_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(realpath "${1:?usage: check-packages.sh BUILD_DIR [OUT_DIR]}")
out_dir=$(realpath -m "${2:-$build_dir/packages}")

missing=()
for tool in dpkg-deb dpkg-shlibdeps lintian systemd-analyze man gzip readelf; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "check-packages: SKIPPED: not installed: ${missing[*]} (scripts/install-deps.sh installs them)" >&2
  exit 77
fi
# shellcheck source=/dev/null
source "$build_dir/packaging.env"

failed=0
fail() {
  echo "check-packages: FAILED: $*" >&2
  failed=1
}

bash "$root/scripts/make-packages.sh" "$build_dir" "$out_dir" >"$build_dir/packages.list" || {
  echo "check-packages: FAILED: make-packages.sh" >&2
  exit 1
}
mapfile -t debs <"$build_dir/packages.list"
echo "check-packages: built ${debs[*]##*/}"

# lintian: errors fail, warnings are shown. Running as root is what CI does.
lintian_log=$out_dir/lintian.log
lintian --fail-on error --display-level '>=warning' --allow-root "${debs[@]}" >"$lintian_log" 2>&1 ||
  fail "lintian reports errors"
grep -v '^N: ' "$lintian_log" | sed 's/^/  lintian: /' || true

work=$(mktemp -d)
pids=()
# stop_started: stops what this script started, newest first (TERM, then KILL).
stop_started() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill -TERM "${pids[i]}" 2>/dev/null || true
    for _ in $(seq 50); do
      kill -0 "${pids[i]}" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  pids=()
}
# shellcheck disable=SC2317  # run by the EXIT trap
cleanup() {
  stop_started
  rm -rf "$work"
}
# wait_until COMMAND...: retries for up to 30 s; false when it never succeeds.
wait_until() {
  for _ in $(seq 300); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}
trap cleanup EXIT
scratch=$work/root

# Unpack with dpkg into an empty root: dpkg also refuses two packages with one file.
# Maintainer scripts would run inside the root, which has no shell: unpack runs none.
# Everything is unpacked, also where the machine's dpkg configuration leaves out manual
# pages and documents (slim container images do).
mkdir -p "$scratch/var/lib/dpkg/info" "$scratch/var/lib/dpkg/updates"
: >"$scratch/var/lib/dpkg/status"
dpkg --root="$scratch" --force-depends --force-architecture --path-include='*' \
  --unpack "${debs[@]}" \
  >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg --unpack into the scratch root"; }

# Units, as installed, with the programs they start: verify runs on the scratch root,
# given the host's own units (the targets ours are ordered against); the template
# through an instance of it.
units=$scratch/etc/systemd/system
mkdir -p "$units"
for dir in /lib/systemd/system /usr/lib/systemd/system; do
  [ -d "$dir" ] && cp -rn "$dir/." "$scratch/lib/systemd/system/"
done
cp "$scratch/lib/systemd/system/specimen@.service" "$units/specimen@check.service"
# A unit it has anything to say about fails: an unknown or misspelt key is only a
# warning to it, and systemd would ignore the line.
if ! SYSTEMD_LOG_LEVEL=notice systemd-analyze verify --root="$scratch" --man=no \
  warden.service specimen@check.service >"$work/verify.log" 2>&1 || [ -s "$work/verify.log" ]; then
  sed 's/^/  systemd-analyze: /' "$work/verify.log" >&2
  fail "systemd-analyze verify"
fi

# The driver's first start: its settings come from the example, named after the instance;
# a settings file that exists stays as it is.
first_start=$scratch/usr/libexec/corvane/specimen-first-start
mkdir -p "$work/board1"
if (cd "$work/board1" && "$first_start" board1) &&
  grep -q '<serverName>board1</serverName>' "$work/board1/Specimen-config.xml"; then
  echo '<kept/>' >"$work/board1/Specimen-config.xml"
  (cd "$work/board1" && "$first_start" board1)
  [ "$(cat "$work/board1/Specimen-config.xml")" = '<kept/>' ] ||
    fail "specimen-first-start replaced an existing settings file"
else
  fail "specimen-first-start did not write settings named board1"
fi

# Manual pages: one per program, formatted without a single warning.
programs=("$scratch"/usr/bin/*)
for program in "${programs[@]}"; do
  name=${program##*/}
  page=$scratch/usr/share/man/man1/$name.1.gz
  if [ ! -f "$page" ]; then
    fail "$name has no manual page"
    continue
  fi
  if ! MANWIDTH=80 man --warnings -l "$page" >"$work/$name.txt" 2>"$work/$name.err" ||
    [ -s "$work/$name.err" ]; then
    cat "$work/$name.err" >&2
    fail "man -l $name.1.gz"
  fi
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES "EXIT STATUS" EXAMPLES; do
    grep -q "^$section" "$work/$name.txt" || fail "$name.1 has no $section section"
  done
done
[ "${#programs[@]}" -ge 8 ] || fail "only ${#programs[@]} programs in /usr/bin: ${programs[*]##*/}"

# Every program and library finds what it needs among the packaged libraries (the
# loader looks at what the dynamic section names: SONAME links must be in the packages).
libdir=$scratch/usr/lib/$PACKAGE_TRIPLET
for file in "${programs[@]}" "$libdir"/lib*.so.*.*; do
  for needed in $(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    case $needed in
      libTalis* | libHerald* | libMarisk*)
        [ -e "$libdir/$needed" ] || fail "${file##*/} needs $needed, which no package installs"
        ;;
    esac
  done
done

native=0
[ "$PACKAGE_CROSS" != TRUE ] && [ "$(dpkg --print-architecture)" = "$PACKAGE_ARCH" ] && native=1
if [ "$native" = 1 ]; then
  # The development package: every header compiles, and a program links, with its
  # pkg-config flags (its .pc file names /usr as its prefix: pointed at the scratch root).
  pc=(env PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --define-variable=prefix="$scratch/usr")
  modules=(TalisFramework Herald Marisk)
  if cflags=$("${pc[@]}" --cflags "${modules[@]}") && libs=$("${pc[@]}" --libs "${modules[@]}"); then
    {
      find "$scratch/usr/include/corvane" -name '*.h' -o -name '*.hh' | sort |
        sed "s|^$scratch/usr/include/corvane/\(.*\)|#include \"\1\"|"
      echo 'int main() {'
      echo '  Corvane::TalisFramework::StdOutLogger logger("check", 1, Corvane::TalisFramework::Logger::Info);'
      echo '  return &EcoSensorProgram != nullptr ? 0 : 1;'
      echo '}'
    } >"$work/headers.cpp"
    # shellcheck disable=SC2086  # pkg-config's flags are words
    "$PACKAGE_CXX" -std=c++17 $cflags "$work/headers.cpp" -o "$work/headers" $libs \
      2>"$work/headers.err" ||
      { head -n 20 "$work/headers.err" >&2; fail "the installed headers do not compile and link"; }
  else
    fail "pkg-config finds no ${modules[*]} in the development package"
  fi

  # The installed web console serves its page from /usr/share/corvane/webconsole and the
  # plotting library from Debian's libjs-dygraphs.
  if [ -x "$scratch/usr/bin/webconsole" ]; then
    # A mark in the installed page tells it from the source tree's.
    echo '<!-- installed copy -->' >>"$scratch/usr/share/corvane/webconsole/index.html"
    LD_LIBRARY_PATH=$libdir "$scratch/usr/bin/webconsole" --listen 127.0.0.1:0 \
      --naming 127.0.0.1:9 >"$work/webconsole.log" 2>&1 &
    pids+=($!)
    port=
    for _ in $(seq 100); do
      port=$(sed -n 's|^webconsole: serving http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' \
        "$work/webconsole.log")
      [ -n "$port" ] && break
      sleep 0.1
    done
    answer() {  # answer PATH: the console's answer, status line, headers and body
      # shellcheck disable=SC2016  # expanded by the inner shell
      timeout 10 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1" &&
        printf "GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n" "$2" >&3 &&
        cat <&3' answer "$port" "$1" >"$work/answer" 2>&1 || true
      head -n 1 "$work/answer"
    }
    if [ -z "$port" ]; then
      cat "$work/webconsole.log" >&2
      fail "the installed webconsole did not start"
    else
      if ! answer / | grep -q ' 200 ' || ! grep -q '<!-- installed copy -->' "$work/answer"; then
        fail "the installed webconsole does not serve the installed page"
      fi
      if [ -f /usr/share/javascript/dygraphs/dygraph.min.js ]; then
        answer /dygraphs/dygraph.min.js | grep -q ' 200 ' ||
          fail "the installed webconsole does not serve dygraph.min.js"
      fi
    fi
    stop_started
  fi

  # The installed driver, started as its service starts it: settings written by
  # specimen-first-start, the naming service named by -ORBInitRef (here a private one on
  # loopback, with an event channel); it binds the instance's name, through which the
  # installed client reaches it.
  if ! command -v omniNames >/dev/null || ! command -v omniEvents >/dev/null ||
    ! command -v eventc >/dev/null || ! command -v nameclt >/dev/null; then
    fail "omniNames, omniEvents, eventc or nameclt missing: the installed driver is not tried"
  else
    # shellcheck source=scripts/free-port.sh
    source "$root/scripts/free-port.sh"
    ns_port='' ev_port=''
    free_port ns_port
    free_port ev_port
    initref="NameService=corbaloc::127.0.0.1:$ns_port/NameService"
    mkdir -p "$work/names" "$work/events" "$work/board2"
    omniNames -start "$ns_port" -datadir "$work/names" -ORBendPoint "giop:tcp:127.0.0.1:$ns_port" \
      >"$work/names.log" 2>&1 &
    pids+=($!)
    wait_until nameclt -ORBInitRef "$initref" list || fail "omniNames did not start"
    omniEvents -f -p "$ev_port" -l "$work/events" -ORBendPointPublish "giop:tcp:127.0.0.1:$ev_port" \
      -ORBInitRef "$initref" >"$work/events.log" 2>&1 &
    pids+=($!)
    wait_until nameclt -ORBInitRef "$initref" resolve EventChannelFactory ||
      fail "omniEvents did not start"
    eventc -n SpecimenChannel -ORBInitRef "$initref" -ORBendPoint giop:tcp:127.0.0.1: >/dev/null ||
      fail "eventc could not make the channel"
    (cd "$work/board2" && "$first_start" board2 &&
      LD_LIBRARY_PATH=$libdir exec "$scratch/usr/bin/specimen" -ORBendPoint giop:tcp:127.0.0.1: \
        -ORBInitRef "$initref") >"$work/driver.log" 2>&1 &
    pids+=($!)
    ctl=(env LD_LIBRARY_PATH="$libdir" "$scratch/usr/bin/specimenctl" -ORBInitRef "$initref")
    if ! wait_until "${ctl[@]}" ping board2; then
      sed 's/^/  driver: /' "$work/driver.log" >&2
      fail "the installed driver did not answer as board2 through the naming service"
    fi
    stop_started
  fi
fi

[ "$failed" = 0 ] && echo "check-packages: all checks passed (${#debs[@]} packages, ${#programs[@]} programs)"
exit "$failed"
