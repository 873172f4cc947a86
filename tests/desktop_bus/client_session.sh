#!/bin/sh
# The real client on a desktop of its own: a display (Xvfb, started by the test script) and a
# session bus (which starts the accessibility bus and the registry on demand), run as a
# throwaway user with a destination of the stand-in tunnel program; the test script (Python)
# runs inside that session and drives the client. Exit 77 (skipped) without root (needed for
# the user), the session bus tool, Xvfb, xdotool or the reader library.
# Usage: client_session.sh <test script> <client executable> <stand-in tunnel program> [argument]
# The scripts: client_reader_test.py (a screen reader; with --measure the list holds 10,000
# destinations more, and the reader times its walk of them and the client's idle CPU) and
# client_panel_test.py (the panel icon and closing to the panel).
set -eu
script=$1
client=$2
tunnel=$3
measure=${4:-}
[ "$(id -u)" -eq 0 ] || { echo "needs root to create a throwaway user"; exit 77; }
for tool in dbus-run-session Xvfb xdotool runuser useradd; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool missing"; exit 77; }
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "pyatspi missing"; exit 77; }

. "$(dirname "$0")/../support/throwaway_user.sh"
throwaway_user ztnaread
cp "$client" "$tunnel" "$base/bin/"
cat > "$config/config.yaml" <<YAML
cloudflared:
  binary: $base/bin/$(basename "$tunnel")
  no_update: true
connectionlist: $config/connections.json
loglevel: debug
tagstate: default
ugs:
  show_on_startup: false
YAML
/usr/bin/python3 - "$config/connections.json" "$measure" <<'PY'
import json, socket, sys
# The tests' destination listens on a port the system hands out, not on the first free one from
# 2000: tests running beside this one start their tunnels there, and a port one of them takes
# between our probe and our bind would fail the start.
with socket.socket() as s:
    s.bind(("127.0.0.1", 0))
    port = str(s.getsockname()[1])
rows = {"6f1c2a5e-3b7d-4c1e-9a2f-0d4b8e6c1a11": {"name": "Finance SAP", "apptype": "tcp", "ztnaurl": "finance.example",
                                                "find_available_address": False, "ip": "127.0.0.1", "port": port,
                                                "tags": ["Finance"]}}
if sys.argv[2] == "--measure":
    for i in range(10000):
        rows["00000000-0000-4000-8000-%012d" % i] = {"name": "destination %05d" % i, "apptype": "tcp",
                                                     "ztnaurl": "d%05d.example" % i, "find_available_address": True,
                                                     "tags": ["Bulk"]}
json.dump(rows, open(sys.argv[1], "w"))
PY
chown -R "$user" "$base/home"
chmod 755 "$base/bin" "$base/bin"/*

unset AT_SPI_BUS_ADDRESS DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY
runuser -u "$user" -- env HOME="$base/home" PATH=/usr/bin:/bin ZTNA_SCREENSHOT_DIR="${ZTNA_SCREENSHOT_DIR:-}" \
  dbus-run-session -- /usr/bin/python3 "$script" "$base/bin/$(basename "$client")" "$base/home" $measure
