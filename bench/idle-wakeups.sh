#!/usr/bin/env bash
# Counts how often an idle Velmora wakes: the program is started on a private
# desktop as the desktop tests start it (Xvfb, openbox, a private D-Bus session
# on which the accessibility bus starts on demand, a private PulseAudio with a
# null sink and a sine source), left to settle, and the voluntary context
# switches of all its threads (/proc/<pid>/task/*/status) are read at the
# start and the end of the measured time. Prints each thread's share and the
# total per second, for the program and for its accessibility helper.
#
#   bench/idle-wakeups.sh [--program build/bin/Velmora] [--seconds 60]
#                         [--settle 20] [--busy-window] [--helper PATH]
#                         [guide|tray|helper]...
#
# "guide": a fresh home, the first-run guide open. "tray": a home whose guide
# was finished; the dashboard the launch shows is closed, the tray item
# stays. Both by default. With --busy-window, accessibility is switched on
# for the session and a GTK 3 window beside the program changes its text and
# its children every 2 ms (hundreds of accessibility events a second) from
# before the program starts. "helper": no program, only an accessibility
# helper (the one beside the program, or --helper's, of any build) started
# as its client starts it and left idle, with --busy-window implied. The
# program's folder must look installed: the
# program in bin/, its data in share/velmora beside it (a build folder does).
set -euo pipefail

program=build/bin/Velmora
seconds=60
settle=20
busyWindow=0
helperProgram=
scenarios=()
while [ $# -gt 0 ]; do
  case $1 in
    --program) program=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --settle) settle=$2; shift 2 ;;
    --busy-window) busyWindow=1; shift ;;
    --helper) helperProgram=$2; shift 2 ;;
    guide|tray|helper) scenarios+=("$1"); shift ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
[ ${#scenarios[@]} -gt 0 ] || scenarios=(guide tray)
program=$(realpath -m "$program")
[ -n "$helperProgram" ] || helperProgram=$(dirname "$program")/Helpers/VelmoraAccessibilityHelper
helperProgram=$(realpath -m "$helperProgram")
gtkWindow=$(dirname "$(realpath "$0")")/../platform/accessibility/testing/gtk_text_window.py
for scenario in "${scenarios[@]}"; do
  if [ "$scenario" = helper ]; then
    [ -x "$helperProgram" ] || { echo "no helper at $helperProgram" >&2; exit 2; }
  else
    [ -x "$program" ] || { echo "no program at $program" >&2; exit 2; }
  fi
done

base=$(mktemp -d)
trap 'rm -rf "$base"' EXIT

# What one measurement started, ended by its own process ids.
started=()
stopStarted() {
  local pid
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null || true; done
}

# Waits up to $1 seconds for the command that follows to succeed.
within() {
  local limit=$1
  shift
  local end=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.1
  done
}

# One line per thread: "<tid> <name> <voluntary switches>".
switches() {
  local task
  for task in /proc/"$1"/task/*; do
    local count
    count=$(awk '/^voluntary_ctxt_switches/ {print $2}' "$task/status" 2>/dev/null) || continue
    [ -n "$count" ] || continue
    echo "${task##*/} $(tr ' ' '_' <"$task/comm" 2>/dev/null) $count"
  done
}

measure() {
  trap stopStarted EXIT
  local scenario=$1
  local folder=$base/$scenario
  local run=$folder/run
  mkdir -p "$run" "$folder/home"
  chmod 700 "$run"
  export XDG_RUNTIME_DIR=$run

  exec 3>"$folder/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  started+=($!)
  exec 3>&-
  within 20 test -s "$folder/display" || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=:$(head -n1 "$folder/display")
  within 20 xprop -root

  dbus-daemon --session --nofork --nopidfile --address="unix:path=$run/bus" >/dev/null 2>&1 &
  started+=($!)
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$run/bus
  within 20 test -S "$run/bus"

  cat >"$folder/pulse.pa" <<EOF
load-module module-native-protocol-unix auth-anonymous=1 socket=$run/pulse.sock
load-module module-null-sink sink_name=nullsink
load-module module-sine-source source_name=sine frequency=440 rate=48000
set-default-source sine
EOF
  pulseaudio -n -F "$folder/pulse.pa" --exit-idle-time=-1 --daemonize=no >/dev/null 2>&1 &
  started+=($!)
  export PULSE_SERVER=unix:$run/pulse.sock
  within 20 pactl info

  openbox --sm-disable >/dev/null 2>&1 &
  started+=($!)
  within 20 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'

  if [ "$busyWindow" = 1 ] || [ "$scenario" = helper ]; then
    within 20 dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
      org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled variant:boolean:true
  fi

  if [ "$scenario" = helper ]; then
    openBusyWindow
    measureHelper
    return
  fi

  local home=$folder/home
  if [ "$scenario" = tray ]; then
    mkdir -p "$home/.config/com.velmora.app"
    echo '{"velmoraOnboardingCompletedV1":true,"dictationLanguage":"en-US","dictationLanguageWasExplicitlySelected":true}' \
      >"$home/.config/com.velmora.app/preferences.json"
  fi
  HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share QT_QPA_PLATFORM=xcb \
    "$program" >"$folder/program.log" 2>&1 &
  local pid=$!
  started+=($pid)
  within 30 xdotool search --onlyvisible --pid "$pid" --name . ||
    { echo "$scenario: the program showed no window" >&2; exit 1; }
  if [ "$scenario" = tray ]; then
    local window
    # The dashboard may show a moment after the program's first window.
    within 30 xdotool search --onlyvisible --name '^Velmora$' || { echo "tray: no dashboard showed" >&2; exit 1; }
    window=$(xdotool search --onlyvisible --name '^Velmora$' | head -n1)
    xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4
    within 30 sh -c "! xdotool search --onlyvisible --pid $pid --name ."
  fi
  [ "$busyWindow" = 0 ] || openBusyWindow
  sleep "$settle"
  kill -0 "$pid" || { echo "$scenario: the program ended" >&2; exit 1; }

  # The accessibility helper, where the program started one; beside a busy
  # window, one that has looked up the focus once (the helper beside the
  # program, or --helper's), as after a dictation.
  local helper
  helper=$(pgrep -P "$pid" -f VelmoraAccessibilityHelper | head -n1 || true)
  if [ -z "$helper" ] && [ "$busyWindow" = 1 ]; then
    startHelper
    helper=$(head -n1 "$folder/client.out")
  fi
  switches "$pid" >"$folder/before"
  [ -z "$helper" ] || switches "$helper" >"$folder/helper-before"
  sleep "$seconds"
  switches "$pid" >"$folder/after"
  [ -z "$helper" ] || switches "$helper" >"$folder/helper-after"
  kill -0 "$pid" || { echo "$scenario: the program ended" >&2; exit 1; }

  local window=""
  [ "$busyWindow" = 0 ] || window=", beside a busy GTK 3 window"
  echo "== $scenario: $program, $seconds s idle$window"
  report "$folder/before" "$folder/after"
  if [ -n "$helper" ]; then
    echo "  accessibility helper ($helper, $(readlink "/proc/$helper/exe")):"
    report "$folder/helper-before" "$folder/helper-after"
  else
    echo "  (no accessibility helper running)"
  fi
}

# The busy window, once the program shows what the scenario wants: a window
# that came up later would take the focus from the dashboard the tray
# scenario closes.
openBusyWindow() {
  # Its standard input stays open as long as the measurement runs.
  mkfifo "$folder/window.in"
  exec 4<>"$folder/window.in"
  GDK_BACKEND=x11 NO_AT_BRIDGE=0 /usr/bin/python3 "$gtkWindow" --gtk 3 --busy --title Busy \
    <"$folder/window.in" >"$folder/window.log" 2>&1 &
  started+=($!)
  within 20 xdotool search --onlyvisible --name '^Busy$' ||
    { echo "the busy window did not show:" >&2; cat "$folder/window.log" >&2; exit 1; }
}

# The helper, started as its client starts it (its socket on descriptor 3,
# its parent named), and a client that reads its hello, asks one look-up and
# then nothing until its standard input closes; its process in client.out.
startHelper() {
  mkfifo "$folder/client.in"
  exec 5<>"$folder/client.in"
  /usr/bin/python3 -c '
import os, socket, struct, sys
ours, theirs = socket.socketpair()
helper = os.posix_spawn(sys.argv[1], [sys.argv[1], "--parent=%d" % os.getpid()], os.environ,
                        file_actions=[(os.POSIX_SPAWN_DUP2, theirs.fileno(), 3)])
theirs.close()
ours.recv(64)
# One look-up of the focused element, as a dictation asks: the helper meets
# the busy window. (Its answer is a handle, which the client keeps.)
request = bytes([3]) + struct.pack("=qq", 800, 0)
ours.sendall(struct.pack("=I", len(request)) + request)
ours.recv(64)
print(helper, flush=True)
sys.stdin.read()
' "$helperProgram" <"$folder/client.in" >"$folder/client.out" 2>&1 &
  started+=($!)
  within 20 test -s "$folder/client.out" || { echo "helper: no hello" >&2; exit 1; }
}

# The helper alone.
measureHelper() {
  local helper
  startHelper
  helper=$(head -n1 "$folder/client.out")
  sleep "$settle"
  switches "$helper" >"$folder/helper-before"
  sleep "$seconds"
  switches "$helper" >"$folder/helper-after"
  echo "== helper: $helperProgram, $seconds s idle, beside a busy GTK 3 window"
  report "$folder/helper-before" "$folder/helper-after"
}

# Threads that came or went meanwhile count from zero or are left out.
report() {
  awk -v seconds="$seconds" '
    NR == FNR { before[$1] = $3; next }
    { wakes = $3 - before[$1]; total += wakes
      if (wakes > 0) printf "  %-8s %-18s %6d  %6.2f/s\n", $1, $2, wakes, wakes / seconds }
    END { printf "  total %d wake-ups, %.2f a second\n", total, total / seconds }
  ' "$1" "$2"
}

for scenario in "${scenarios[@]}"; do
  ( measure "$scenario" )
done
