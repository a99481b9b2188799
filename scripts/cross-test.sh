#!/usr/bin/env bash
# The armhf cross build and its tests under user-mode emulation:
# prepares the machine (scripts/install-deps.sh, scripts/cross-prepare.sh), configures BUILD_DIR with
# cmake/toolchain-armhf.cmake, builds at low priority and runs CTest, each test under
# qemu-arm-static. Ends with the armhf packages when PACKAGE=1.
#
# Usage: scripts/cross-test.sh [BUILD_DIR] [extra cmake args...]
#   JOBS=2          build and test jobs (the default leaves room on a shared machine)
#   TESTS=0         build only, run no test
#   PACKAGE=1       also make the armhf Debian packages into BUILD_DIR/packages and check
#                   them (scripts/check-packages.sh: lintian, units, scratch install, manuals)
#   FOOTPRINT=1     also print the stripped sizes and NEEDED entries of the installed armhf
#                   binaries and libraries, and the resident memory of an idle warden
#                   server and specimen driver under emulation; HOST_BUILD_DIR names a
#                   host build whose programs are measured beside them
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(realpath -m "${1:-$root/build-armhf}")
shift || true
jobs=${JOBS:-2}

# The host's tools (omniidl, the naming and event services the tests start) come from the
# ordinary dependencies, the armhf side from cross-prepare.sh.
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/cross-prepare.sh"

generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
[ -f "$build_dir/CMakeCache.txt" ] && generator=()
# Benchmarks under emulation measure the emulator, and the fuzzers need clang: the cross
# build leaves both out (the fuzz replay runners still build and run).
cmake -S "$root" -B "$build_dir" "${generator[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-armhf.cmake" \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
  -DBUILD_BENCHMARKS=OFF -DBUILD_FUZZERS=OFF \
  "$@"
nice -n 10 cmake --build "$build_dir" -j "$jobs"

# Tests that cannot run under user-mode emulation:
#   - the emulator refuses prctl(PR_SET_CHILD_SUBREAPER) with EINVAL, so a server that a
#     warden client forked is not adopted by the test and cannot be found or reaped;
#   - it does not translate the TIOCGEXCL ioctl (ENOSYS, qemu 7.2), with which the test
#     reads back the serial port's exclusive flag (TIOCEXCL itself works).
excluded=(
  'WardenProgramTest\.ClientStartsAServerWhenNoneAnswers$'
  'SerialPortTest\.APortIsHeldByOneOpenerAtATime$'
)
exclude_args=()
if [ "${#excluded[@]}" -gt 0 ]; then
  exclude_args=(-E "$(IFS='|'; echo "${excluded[*]}")")
fi
# Tests keep their own limits; --timeout covers any test that sets none.
if [ "${TESTS:-1}" != 0 ]; then
  (cd "$build_dir" &&
    nice -n 10 ctest --output-on-failure -j "$jobs" --timeout 600 "${exclude_args[@]}")
fi

# Resident memory (VmRSS, kB) of a program left idle: started in a network namespace of
# its own (only loopback, and warden's fixed socket name cannot meet another's), read
# once the READY text is in its output, or after a few seconds when READY is empty.
idle_rss() {
  local ready=$1 dir=$2
  shift 2
  (cd "$dir" && exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@") \
    >"$dir/out.log" 2>&1 &
  local pid=$! waited=0 rss
  while [ "$waited" -lt 600 ]; do
    if [ -n "$ready" ] && grep -q "$ready" "$dir/out.log"; then break; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
    waited=$((waited + 1))
    [ -z "$ready" ] && [ "$waited" -ge 50 ] && break
  done
  sleep 1
  rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo "?")
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "${rss:-?}"
}

footprint() {
  local stage=$build_dir/footprint
  rm -rf "$stage"
  cmake --install "$build_dir" --prefix "$stage/usr" >/dev/null
  echo "== armhf files, stripped size in bytes, and their NEEDED entries"
  find "$stage" -type f | sort | while read -r file; do
    file -b "$file" | grep -q '^ELF' || continue
    arm-linux-gnueabihf-strip -o "$stage/stripped" "$file"
    printf '%-40s %9s  %s\n' "${file#"$stage"/usr/}" "$(stat -c %s "$stage/stripped")" \
      "$(arm-linux-gnueabihf-readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' |
        tr '\n' ' ')"
  done
  rm -f "$stage/stripped"
  echo "== resident memory (VmRSS, kB): warden server switched off, specimen idle"
  local work
  work=$(mktemp -d)
  local -a builds=("armhf-emulated:$build_dir")
  [ -n "${HOST_BUILD_DIR:-}" ] && builds+=("amd64-native:$(realpath "$HOST_BUILD_DIR")")
  for entry in "${builds[@]}"; do
    local name=${entry%%:*} dir=${entry#*:}
    if [ -x "$dir/warden/warden" ]; then
      mkdir -p "$work/$name-warden"
      echo "$name warden:   $(idle_rss "" "$work/$name-warden" "$dir/warden/warden")"
    else
      echo "$name warden:   not built"
    fi
    if [ -x "$dir/specimen/specimen" ]; then
      mkdir -p "$work/$name-specimen"
      : >"$work/$name-specimen/Specimen-config.xml"
      echo "$name specimen: $(idle_rss "advertised" "$work/$name-specimen" \
        "$dir/specimen/specimen" -ORBendPoint giop:tcp:127.0.0.1:)"
    else
      echo "$name specimen: not built"
    fi
  done
  rm -rf "$work"
}

if [ "${FOOTPRINT:-0}" = 1 ]; then
  footprint
fi

if [ "${PACKAGE:-0}" = 1 ]; then
  bash "$root/scripts/check-packages.sh" "$build_dir"
fi
