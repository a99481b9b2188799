#!/usr/bin/env bash
# Brings the sensor driver up with a private naming service and event channel on
# 127.0.0.1, shows a few commands and their events, prints the commands to talk to it,
# starts the web console on it (http://127.0.0.1:8080/, or a free port when 8080 is
# taken) and keeps everything running until Ctrl-C.
# Usage: scripts/specimen-demo.sh [--once] [BUILD_DIR]
#   --once  show the commands and their events, then stop everything and exit: with
#           status 0 only when every command shown worked, the watcher saw the events
#           expected, the console listed the driver and the driver ended cleanly
#           (the console then takes a free port)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
once=0
if [ "${1:-}" = "--once" ]; then
  once=1
  shift
fi
build_dir=${1:-${BUILD_DIR:-$root/build}}
build_dir=$(cd "$build_dir" && pwd)
specimen=$build_dir/specimen/specimen
ctl=$build_dir/tools/specimenctl/specimenctl
webconsole=$build_dir/tools/webconsole/webconsole
for program in "$specimen" "$ctl"; do
  [ -x "$program" ] || { echo "specimen-demo: $program is not built" >&2; exit 1; }
done

source "$root/scripts/free-port.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/specimen-demo.XXXXXX")
pids=()
stop_all() {
  trap - INT TERM EXIT
  # Newest first: the driver, then the event service, then the naming service.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill -TERM "${pids[i]}" 2>/dev/null || true
    for _ in $(seq 50); do
      kill -0 "${pids[i]}" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  # KEEP_DEMO=1 keeps the logs and data directories for a look afterwards.
  [ -n "${KEEP_DEMO:-}" ] || rm -rf "$work"
}
trap 'stop_all; exit 130' INT TERM
trap stop_all EXIT
# A step that fails outside the checks below ends the demo: say which, and keep the logs.
set -E
trap 'echo "specimen-demo: line $LINENO failed with status $?: $BASH_COMMAND; the logs stay in $work" >&2; KEEP_DEMO=1' ERR

wait_for() {  # wait_for DESCRIPTION COMMAND...: retries for up to 60 s (sanitizer builds on a busy machine are slow)
  local what=$1
  shift
  for _ in $(seq 600); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "specimen-demo: $what did not come up; logs are in $work" >&2
  trap - EXIT
  stop_all_keep_logs
  exit 1
}
stop_all_keep_logs() {
  local keep=$work
  work=/nonexistent-specimen-demo
  stop_all
  work=$keep
}

free_port ns_port
free_port ev_port
free_port driver_port
# 8080 for a person; otherwise (or when 8080 is taken) the console takes a port the
# system gives it (port 0) and says which, so no other program can take it meanwhile.
console_port=8080
if [ "$once" = 1 ] || ss -Htln "sport = :$console_port" | grep -q .; then
  console_port=0
fi
initref="NameService=corbaloc::127.0.0.1:$ns_port/NameService"
mkdir -p "$work/names" "$work/events" "$work/driver"

omniNames -start "$ns_port" -datadir "$work/names" -ORBendPoint "giop:tcp:127.0.0.1:$ns_port" \
  >"$work/names.log" 2>&1 &
pids+=($!)
wait_for "omniNames" nameclt -ORBInitRef "$initref" list

omniEvents -f -p "$ev_port" -l "$work/events" -ORBendPointPublish "giop:tcp:127.0.0.1:$ev_port" \
  -ORBInitRef "$initref" >"$work/events.log" 2>&1 &
pids+=($!)
wait_for "omniEvents" nameclt -ORBInitRef "$initref" resolve EventChannelFactory
eventc -n SpecimenChannel -q 100000 -ORBInitRef "$initref" -ORBendPoint giop:tcp:127.0.0.1: \
  >/dev/null

cp "$root/specimen/Specimen-config.example.xml" "$work/driver/Specimen-config.xml"

(cd "$work/driver" && exec "$specimen" -ORBendPoint "giop:tcp:127.0.0.1:$driver_port" \
  -ORBInitRef "$initref") >"$work/driver.log" 2>&1 &
pids+=($!)
driver=corbaloc::127.0.0.1:$driver_port/Specimen
wait_for "specimen" "$ctl" ping "$driver"

if [ -x "$webconsole" ]; then
  "$webconsole" --listen "127.0.0.1:$console_port" --naming "127.0.0.1:$ns_port" \
    --channel SpecimenChannel >"$work/webconsole.log" 2>&1 &
  pids+=($!)
  wait_for "the web console" grep -q serving "$work/webconsole.log"
  console_port=$(sed -n 's|^webconsole: serving http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' \
    "$work/webconsole.log" | head -n 1)
fi
console=http://127.0.0.1:$console_port/
http_get() {  # http_get PORT PATH: the answer of the console, headers and body
  exec 3<>"/dev/tcp/127.0.0.1/$1"
  printf 'GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' "$2" >&3
  timeout 10 cat <&3 || true
  exec 3<&-
}

c="$ctl -ORBInitRef $initref"
failures=()
fail() {  # fail TEXT: reports something that did not work and remembers it
  echo "specimen-demo: $1" >&2
  failures+=("$1")
}
show() {  # show COMMAND...: prints the command, then runs it
  printf '$'
  printf ' %q' "$@"
  echo
  local status=0
  "$@" || status=$?
  [ "$status" = 0 ] || fail "'$*' failed with status $status"
}
expect_event() {  # expect_event FILE PATTERN DESCRIPTION: the watcher printed that event
  grep -q -- "$2" "$1" || fail "the watcher did not see $3"
}

echo "== The driver runs; its log is $work/driver.log"
show $c ping "$driver"
show $c attributes "$driver"

echo
echo "== A TELEM command publishes a telemetry event (a watcher prints it)"
$c watch SpecimenChannel -n 2 -w 10000 >"$work/watch.txt" 2>&1 &
watcher=$!
for _ in $(seq 200); do
  grep -q '^watching' "$work/watch.txt" && break
  sleep 0.1
done
grep -q '^watching' "$work/watch.txt" || fail "the watcher did not start watching"
show $c send "$driver" "TELEM Temperatures Telemetry Specimen probe,double,21.5 count,ushort,3"
show $c send "$driver" "TELEMCHANGE 300 10 60 FLUSH"
watch_status=0
wait "$watcher" || watch_status=$?
cat "$work/watch.txt"
[ "$watch_status" = 0 ] || fail "the watcher ended with status $watch_status"
expect_event "$work/watch.txt" \
  '^event Temperatures type=Telemetry domain=Specimen .* probe=21.5 count=3$' \
  "the telemetry event"
expect_event "$work/watch.txt" \
  "^event TelemetrySettingsChanged type=TelemetrySettings domain=Specimen .* MaxSamples=10 MaxRetainTime=60 PendingMessageTreatment='FLUSH'\$" \
  "the telemetry-settings event"

echo
echo "== The web console lists the driver: $console"
if [ -x "$webconsole" ]; then
  drivers=$(http_get "$console_port" /api/drivers)
  body=${drivers#*$'\r\n\r\n'}
  echo "\$ GET /api/drivers"
  echo "$body"
  case $drivers in
    "HTTP/1.1 200 "*'"answering":true'*'"name":"Specimen"'*) ;;
    *) fail "the web console did not list the driver as answering" ;;
  esac
else
  fail "$webconsole is not built"
fi

echo
echo "== An ASYNCHRETURN command answers later through command-complete events"
show $c send "$driver" "ASYNCHRETURN 1 2" -c SpecimenChannel -r demo -t T1

cat <<MSG

== Talk to the driver yourself (another shell):
  $c ping $driver
  $c attributes $driver
  $c power-off $driver 30
  $c gps-note $driver 0 1 47.5 -122.25
  $c send $driver "TELEM Temperatures Telemetry Specimen probe,double,21.5"
  $c send $driver "ASYNCHRETURN 2 3" -c SpecimenChannel -r me -t T2
  $c publish-gps SpecimenChannel GPSSample GPSFix Navigation 1700000000 1 10.5 20.25
  $c watch SpecimenChannel          # every event on the channel, one line each
  $c send $driver SHUTDOWN          # ends the driver
  tail -f $work/driver.log          # the driver's log

== The web console: open $console in a browser, or ask its API:
  curl ${console}api/drivers
  curl -N ${console}api/channels/SpecimenChannel/events
MSG

if [ "$once" = 1 ]; then
  show $c send "$driver" SHUTDOWN
  for _ in $(seq 100); do
    kill -0 "${pids[2]}" 2>/dev/null || break
    sleep 0.1
  done
  status=0
  wait "${pids[2]}" || status=$?
  if [ "$status" = 0 ]; then
    echo "specimen exited with status 0"
  else
    fail "specimen exited with status $status"
  fi
  if [ "${#failures[@]}" -gt 0 ]; then
    echo "specimen-demo: ${#failures[@]} thing(s) did not work:" >&2
    printf '  %s\n' "${failures[@]}" >&2
    echo "specimen-demo: the logs stay in $work" >&2
    KEEP_DEMO=1
    exit 1
  fi
  exit 0
fi
echo
[ -x "$webconsole" ] && echo "The web console serves $console"
echo "Press Ctrl-C to stop the driver, the console and the services."
wait "${pids[2]}" || true
