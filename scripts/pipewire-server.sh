#!/usr/bin/env bash
# Runs a PipeWire sound server of its own in DIR, as a PulseAudio client sees
# one: a null sink as the default sink, pipewire-pulse's socket at
# DIR/pulse/native, WirePlumber linking the streams. It stops the three on
# SIGTERM or INT, and when one of them ends. DIR/ready tells it is ready.
# Usage: pipewire-server.sh DIR
set -euo pipefail
dir=$(realpath "$1")
mkdir -p "$dir/config/pipewire/pipewire.conf.d" "$dir/config/wireplumber/main.lua.d" "$dir/state"
chmod 700 "$dir"

cat >"$dir/config/pipewire/pipewire.conf.d/test-server.conf" <<'EOF'
context.objects = [
    { factory = adapter
        args = {
            factory.name            = support.null-audio-sink
            node.name               = "null-sink"
            node.description        = "Null Output"
            media.class             = Audio/Sink
            object.linger           = true
            audio.position          = [ FL FR ]
            monitor.channel-volumes = true
        } }
]
EOF

# Bluetooth and the device reservation want D-Bus, whose absence stops
# WirePlumber; the null sink is the only device wanted; nothing is kept
# from one run to the next (no stream's volume, no default chosen before).
sed '/bluetooth\.lua/d' /usr/share/wireplumber/wireplumber.conf >"$dir/config/wireplumber/wireplumber.conf"
cat >"$dir/config/wireplumber/main.lua.d/90-enable-all.lua" <<'EOF'
load_module("metadata")
default_access.properties["enable-flatpak-portal"] = false
default_access.enable()
load_module("default-nodes", { ["use-persistent-storage"] = false, ["auto-echo-cancel"] = false })
EOF

# Off the session's D-Bus: the pulse server would take its name there.
export XDG_RUNTIME_DIR="$dir" PULSE_RUNTIME_PATH="$dir/pulse" XDG_CONFIG_HOME="$dir/config" \
  XDG_STATE_HOME="$dir/state" DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/no-bus"
unset PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR PULSE_SERVER DISPLAY
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; wait' EXIT
trap 'exit 0' TERM INT
pipewire &
pids+=($!)
for _ in $(seq 100); do [ -S "$dir/pipewire-0" ] && break; sleep 0.05; done
wireplumber &
pids+=($!)
pipewire-pulse &
pids+=($!)
# Ready when pulse clients find the null sink as their default.
for _ in $(seq 200); do
  [ "$(pactl -s "unix:$dir/pulse/native" get-default-sink 2>/dev/null)" = null-sink ] && break
  sleep 0.05
done
touch "$dir/ready"
wait -n
