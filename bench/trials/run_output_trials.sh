#!/usr/bin/env bash
# Trials of the tunnel output path with real processes (the fake tunnel program, the stand-in
# client of the echo tests, the headless views):
#   1. standard output nobody reads, a tunnel flooding: how long the client's main thread takes
#      to answer a look at the captured output, and how long SIGTERM takes to end the client;
#   2. control bytes of hostile tunnel output that reach standard output;
#   3. resident memory over a flood of FLOOD_SECONDS (120 by default) with two views open.
#
# Usage: bench/trials/run_output_trials.sh [build dir]
# Needs the targets tunnel_echo_child, fake_cloudflared and trial_output_flood.
set -euo pipefail
BUILD=${1:-build}
export ECHO_CHILD=$BUILD/tests/tunnel/tunnel_echo_child
FLOOD_SECONDS=${FLOOD_SECONDS:-120}

echo "== 1. standard output never read, tunnel printing 1,000,000 lines as fast as it can"
FAKE_TUNNEL_FLOOD=1000000 python3 - <<'PY'
import os, select, signal, subprocess, time
child = subprocess.Popen([os.environ["ECHO_CHILD"]], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, bufsize=0)  # stdout: a pipe this script never reads
def report(timeout):
    ready, _, _ = select.select([child.stderr], [], [], timeout)
    if not ready:
        return None
    line = b""
    while not line.endswith(b"\n"):
        line += child.stderr.read(1)
    return line.decode().strip()
assert report(20) == "ready"
waits = []
start = time.monotonic()
while time.monotonic() - start < 10:
    asked = time.monotonic()
    child.stdin.write(b"has flood line 999999 of 1000000\n")
    answer = report(5)
    waits.append(time.monotonic() - asked)
    if answer is None:
        print("no answer within 5 s")
        break
    time.sleep(0.05)
waits.sort()
print(f"main thread answers: {len(waits)} looks in 10 s, median {1000 * waits[len(waits) // 2]:.2f} ms, "
      f"longest {1000 * waits[-1]:.2f} ms (last answer: {answer})")
sent = time.monotonic()
child.send_signal(signal.SIGTERM)
try:
    status = child.wait(timeout=30)
    print(f"SIGTERM to exit: {1000 * (time.monotonic() - sent):.0f} ms, exit status {status}")
except subprocess.TimeoutExpired:
    print("SIGTERM: still running after 30 s")
    child.kill()
PY

echo "== 2. control bytes of hostile tunnel output reaching standard output"
FAKE_TUNNEL_OUTPUT=$(printf 'clear\033[2J\033[H\ntitle\033]0;owned\007\nclip\033]52;c;aGk=\033\\\ndsr\033[6n\nc1\302\2332J\nlone\2332J\ndel\177 bell\007 bs\010 cr\rtext\nhostile end\n') python3 - <<'PY'
import os, select, signal, subprocess
child = subprocess.Popen([os.environ["ECHO_CHILD"]], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, bufsize=0)
out = b""
while b"hostile end\n" not in out:
    ready, _, _ = select.select([child.stdout], [], [], 20)
    if not ready:
        break
    out += os.read(child.stdout.fileno(), 65536)
child.send_signal(signal.SIGTERM)
child.wait(timeout=30)
text = out.decode("utf-8", "surrogateescape")
bad = [c for c in text if (ord(c) < 0x20 and c not in "\n\t") or 0x7f <= ord(c) < 0xa0 or 0xdc80 <= ord(c) <= 0xdcff]
print(f"{len(out)} bytes echoed, control bytes passed through: {len(bad)}")
PY

echo "== 3. flood of ${FLOOD_SECONDS} s with the information dialog and an output window open"
"$BUILD/bench/trials/trial_output_flood" "$FLOOD_SECONDS"
