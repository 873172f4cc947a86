#!/bin/sh
# "ztna test" against a local SSH-like server behind the fake tunnel program, 5 times, as a
# throwaway user (its configuration directory comes from the passwd entry) with the fake as its
# tunnel program; beside each sentence the whole command's wall time, and "ztna version" for the
# program's own start. Needs root (useradd). Loopback only.
#   bench/trials/connection_test.sh [build directory]
set -e
build=$(realpath "${1:-build}")
user=ztnatrial$$
home=$(mktemp -d /tmp/ztnatrial.XXXXXX)
chmod 755 "$home"
useradd -M -d "$home" -s /bin/false "$user"
trap 'kill $server 2>/dev/null; userdel $user 2>/dev/null; rm -rf "$home"' EXIT
mkdir -p "$home/.config/orvanezt"
cp "$build/tests/fakes/fake_cloudflared" "$home/.config/orvanezt/cloudflared"
chown -R "$user" "$home"
python3 -c '
import socket
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 0))
s.listen(16)
print(s.getsockname()[1], flush=True)
while True:
    c, _ = s.accept()
    c.sendall(b"SSH-2.0-LoopbackSSH_1.0\r\n")
    c.close()
' >"$home/port" &
server=$!
while [ ! -s "$home/port" ]; do sleep 0.1; done
port=$(cat "$home/port")
ms() { echo $(($(date +%s%N) / 1000000)); }
for round in 1 2 3 4 5; do
    start=$(ms)
    sentence=$(runuser -u "$user" -- env -i PATH=/usr/bin:/bin FAKE_TUNNEL_TARGET=127.0.0.1:$port \
        "$build/src/app/ztna" test db-ssh.orvane.test 2>/dev/null) || true
    test=$(($(ms) - start))
    start=$(ms)
    "$build/src/app/ztna" version >/dev/null
    echo "$sentence | ztna test $test ms | ztna version $(($(ms) - start)) ms"
done
