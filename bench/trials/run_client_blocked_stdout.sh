#!/usr/bin/env bash
# The real client (the loopback build of tests/ui, with its automation socket) on a private
# Xvfb, as a throwaway user, with a destination that starts with the application and whose
# tunnel (the fake tunnel program) prints as fast as it can, while the client's standard output
# is a pipe nobody reads. Measures how long the client takes to answer the driver's "widgets"
# (its window's user-interface thread) over 10 s, and how long SIGTERM takes to end it; the same
# with standard output on /dev/null first, for comparison.
#
# Usage (as root): bench/trials/run_client_blocked_stdout.sh [build dir]
# Needs the targets ztna_loopback, ztna-drive and fake_cloudflared.
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
CLIENT=$BUILD/tests/ui/ztna_loopback
DRIVE=$BUILD/tools/drive/ztna-drive
FAKE=$BUILD/tests/fakes/fake_cloudflared

BASE=$(mktemp -d /tmp/ztna-trial.XXXXXX)
chmod 755 "$BASE"
TRIAL_USER=ztnatrial$$
HOME_DIR=$BASE/home
mkdir -p "$HOME_DIR"
useradd -M -d "$HOME_DIR" -s /bin/false "$TRIAL_USER"
chown "$TRIAL_USER": "$HOME_DIR"
chmod 700 "$HOME_DIR"
XVFB_PID=
cleanup() {
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  for pid in $(pgrep -u "$TRIAL_USER"); do kill -KILL "$pid" 2>/dev/null || true; done  # what this trial started
  userdel "$TRIAL_USER" 2>/dev/null || true
  rm -rf "$BASE"
}
trap cleanup EXIT
NUMBER_FILE=$BASE/display
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$NUMBER_FILE" 2>/dev/null &
XVFB_PID=$!
for _ in $(seq 100); do [ -s "$NUMBER_FILE" ] && break; sleep 0.1; done
export TRIAL_DISPLAY=:$(head -n1 "$NUMBER_FILE")
export TRIAL_USER HOME_DIR CLIENT DRIVE
export SOCKET=$HOME_DIR/ztna.sock
install -o "$TRIAL_USER" -m 755 "$FAKE" "$HOME_DIR/tunnel-program"

python3 - <<'PY'
import os, signal, socket, subprocess, time

env = {"HOME": os.environ["HOME_DIR"], "PATH": "/usr/bin:/bin", "DISPLAY": os.environ["TRIAL_DISPLAY"],
       "ZTNA_AUTOMATION_SOCKET": os.environ["SOCKET"]}
def start(extra, stdout):
    return subprocess.Popen(["setpriv", "--reuid", os.environ["TRIAL_USER"], "--regid", os.environ["TRIAL_USER"],
                             "--clear-groups", os.environ["CLIENT"]], env={**env, **extra}, stdout=stdout,
                            stderr=subprocess.DEVNULL, cwd=os.environ["HOME_DIR"])
def drive(*args):
    return subprocess.run([os.environ["DRIVE"], os.environ["SOCKET"], *args], capture_output=True, text=True)
def wait_for(condition, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.1)
    return False

# A first start makes the settings and shows the first-use panel.
first = start({}, subprocess.DEVNULL)
assert wait_for(lambda: "Continue" in drive("widgets").stdout, 60), "no first-use panel"
first.send_signal(signal.SIGTERM)
first.wait(timeout=30)
settings = next(os.path.join(d, "config.yaml") for d, _, files in os.walk(os.environ["HOME_DIR"]) if "config.yaml" in files)
app = os.path.dirname(settings)
# The fake tunnel program as the installed tunnel program, never updated.
text = open(settings).read()
assert "\n  no_update: false\n" in text, text
open(settings, "w").write(text.replace("\n  no_update: false\n", "\n  no_update: true\n"))
binary = next(line.split(": ", 1)[1] for line in text.splitlines() if line.startswith("  binary: "))
os.system("install -m 755 %s/tunnel-program %s" % (os.environ["HOME_DIR"], binary))
probe = socket.socket()
probe.bind(("127.0.0.1", 0))
port = probe.getsockname()[1]
probe.close()
with open(app + "/connections.json", "w") as f:
    f.write('{"5f0c1a2e-0000-4000-8000-000000000001":{"name":"Flood","apptype":"tcp",'
            '"ztnaurl":"flood-tcp.orvane.example","ip":"127.0.0.1","port":"%d","onstartup":true}}' % port)
os.system("chown -R %s: %s" % (os.environ["TRIAL_USER"], os.environ["HOME_DIR"]))

def measure(label, stdout):
    client = start({"FAKE_TUNNEL_FLOOD": "100000000"}, stdout)
    assert wait_for(flooding, 60), "the tunnel never started"
    time.sleep(2)  # with a pipe, the pipe and the echo's ring are long full by now
    waits = []
    start_time = time.monotonic()
    while time.monotonic() - start_time < 10:
        asked = time.monotonic()
        answer = drive("widgets")
        waits.append(time.monotonic() - asked)
        if answer.returncode != 0:
            print("no answer:", answer.stdout[:200], answer.stderr[:200])
            break
        time.sleep(0.05)
    waits.sort()
    print(f"{label}: {len(waits)} answers to 'widgets' in 10 s, median {1000 * waits[len(waits) // 2]:.1f} ms, "
          f"90th percentile {1000 * waits[len(waits) * 9 // 10]:.1f} ms, longest {1000 * waits[-1]:.1f} ms "
          f"(the start of ztna-drive included)")
    sent = time.monotonic()
    client.send_signal(signal.SIGTERM)
    try:
        status = client.wait(timeout=30)
        print(f"{label}: SIGTERM to exit {1000 * (time.monotonic() - sent):.0f} ms, exit status {status}")
    except subprocess.TimeoutExpired:
        print(f"{label}: the client still runs 30 s after SIGTERM")
        client.kill()
    assert wait_for(lambda: not flooding(), 30), "the tunnel outlived the client"

def flooding():
    return subprocess.run(["pgrep", "-u", os.environ["TRIAL_USER"], "-f", "cloudflared access tcp"],
                          capture_output=True).returncode == 0

measure("standard output to /dev/null (for comparison)", subprocess.DEVNULL)
measure("standard output a pipe nobody reads", subprocess.PIPE)  # this script never reads it
PY
