#!/usr/bin/env bash
# Runs a command inside the test environment: an X display with a window
# manager and a sound server with a null sink (PulseAudio, or PipeWire when
# VP_SOUND_SERVER=pipewire). Whatever is not running
# already is started here and stopped again at the end.
# Usage: testenv.sh COMMAND [ARGS...]
set -uo pipefail

work=$(mktemp -d /tmp/videoplayer-env.XXXXXX)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Generous: a loaded machine may take long to start them, and waiting
# costs nothing once they answer.
wait_for() { # seconds, command...
  local limit=$(( $1 * 10 )); shift
  for ((n = 0; n < limit; n++)); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

# X display
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  Xvfb -displayfd 3 -screen 0 2560x1600x24 -dpi 96 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  wait_for 60 test -s "$work/display" || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
  export DISPLAY=":$(head -n1 "$work/display")"
  wait_for 60 xdpyinfo || { echo "X display $DISPLAY does not answer" >&2; exit 1; }
fi

# Window manager: one is running when the root window names it.
if ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  pids+=($!)
  wait_for 60 sh -c "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'" \
    || { echo "openbox did not start" >&2; cat "$work/openbox.log" >&2; exit 1; }
fi

# Sound server; clients never start one of their own. PulseAudio unless
# VP_SOUND_SERVER=pipewire. PulseAudio's null sink runs without rewinds:
# otherwise it renders up to 2 s ahead while idle and, unlike a device's
# sink, cannot take that back when a stream asks for less, so a stream
# starting then is silent (its clock standing) for up to 2 s.
printf 'autospawn = no\n' >"$work/client.conf"
export PULSE_CLIENTCONFIG="$work/client.conf"
if ! pactl info >/dev/null 2>&1; then
  case "${VP_SOUND_SERVER:-pulseaudio}" in
    pulseaudio)
      mkdir -p "$work/pulse"
      export PULSE_RUNTIME_PATH="$work/pulse" PULSE_STATE_PATH="$work/pulse"
      pulseaudio --daemonize=no -n --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
        -L "module-null-sink sink_name=null norewinds=1" \
        -L "module-native-protocol-unix socket=$work/pulse/native auth-anonymous=1" \
        -L "module-default-device-restore" >"$work/pulse.log" 2>&1 &
      pids+=($!)
      export PULSE_SERVER="unix:$work/pulse/native"
      ;;
    pipewire)
      "$(dirname "$0")/pipewire-server.sh" "$work/pipewire" >"$work/pulse.log" 2>&1 &
      pids+=($!)
      export PULSE_SERVER="unix:$work/pipewire/pulse/native"
      ;;
    *) echo "VP_SOUND_SERVER: pulseaudio or pipewire" >&2; exit 2 ;;
  esac
  # On PipeWire the default sink comes a moment after the socket.
  wait_for 60 sh -c 'pactl get-default-sink | grep -q "^[^@]"' \
    || { echo "the sound server did not start" >&2; cat "$work/pulse.log" >&2; exit 1; }
fi

"$@"
