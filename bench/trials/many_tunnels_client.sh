#!/bin/sh
# The real client with COUNT destinations that start with it (the stand-in tunnel program, each
# printing RATE lines a second once listening), on a private display and session bus: its
# threads once every tunnel listens, and its processor time over SECONDS after that. Runs as a
# throwaway user (the client finds its files under the account's home), so it needs root.
#   bench/trials/many_tunnels_client.sh [build directory] [COUNT] [RATE] [SECONDS]
set -eu
[ "$(id -u)" -eq 0 ] || { echo "needs root to create a throwaway user"; exit 1; }
build=${1:-build}
count=${2:-100}
rate=${3:-0}
seconds=${4:-30}
. "$(dirname "$0")/../../tests/support/throwaway_user.sh"
throwaway_user ztnamany
cp "$build/tests/ui/ztna_loopback" "$build/tests/fakes/fake_cloudflared" "$base/bin/"
chmod 755 "$base/bin" "$base/bin"/*
client="$base/bin/ztna_loopback"
tunnel="$base/bin/fake_cloudflared"
cat > "$config/config.yaml" <<YAML
cloudflared:
  binary: $tunnel
  no_update: true
connectionlist: $config/connections.json
loglevel: info
tagstate: default
ugs:
  show_on_startup: false
YAML
python3 - "$config/connections.json" "$count" <<'PY'
import json, socket, sys
rows = {}
for i in range(int(sys.argv[2])):
    with socket.socket() as s:  # a loopback port free a moment ago
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    rows["00000000-0000-4000-8000-%012d" % i] = {
        "name": "tunnel %03d" % i, "apptype": "tcp", "ztnaurl": "t%03d.example" % i, "ip": "127.0.0.1",
        "port": str(port), "find_available_address": False, "onstartup": True}
json.dump(rows, open(sys.argv[1], "w"))
PY
chown -R "$user" "$base/home"

runuser -u "$user" -- env HOME="$base/home" PATH=/usr/bin:/bin FAKE_TUNNEL_RATE="$rate" ZTNA_LIST_THREADS="${ZTNA_LIST_THREADS:-}" \
  xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- sh -c '
    "$1" >/dev/null 2>&1 &
    pid=$!
    count=$2
    seconds=$3
    i=0
    while [ "$(pgrep -P "$pid" -c fake_cloudflare || true)" -lt "$count" ] && [ $i -lt 600 ]; do
      sleep 0.1; i=$((i + 1))
    done
    sleep 5  # every tunnel listens and its start-up output is handled
    echo "tunnels running: $(pgrep -P "$pid" -c fake_cloudflare || true)"
    echo "client threads: $(ps -o nlwp= -p "$pid" | tr -d " ")"
    [ -n "${ZTNA_LIST_THREADS:-}" ] && gdb -p "$pid" -batch -ex "thread apply all bt 12" 2>/dev/null | grep -E "^Thread|^#" | grep -E "^Thread|ztna|connections|xlog|xcmd|desktop_bus|toolkit|ui::|config::" | cut -c1-150
    ticks() { awk "{print \$14 + \$15}" "/proc/$pid/stat"; }
    # Context switches of all the client'"'"'s threads: each one a wake-up or a wait.
    switches() { cat /proc/"$pid"/task/*/status 2>/dev/null | awk "/ctxt_switches/ { n += \$2 } END { print n }"; }
    before=$(ticks)
    switched=$(switches)
    sleep "$seconds"
    after=$(ticks)
    echo "client context switches: $((($(switches) - switched) / seconds)) a second"
    hz=$(getconf CLK_TCK)
    echo "client processor time over ${seconds} s: $((after - before)) ticks of 1/$hz s" \
         "($(awk "BEGIN { printf \"%.2f\", 100 * ($after - $before) / $hz / $seconds }") % of a core)"
    kill "$pid"; wait "$pid" 2>/dev/null || true
  ' sh "$client" "$count" "$seconds"
