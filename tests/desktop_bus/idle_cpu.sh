#!/bin/sh
# Measures the CPU time the reader fixture spends idle with the accessibility bus connected:
# prints its CPU ticks over 10 s (0 = asleep in poll the whole time). Not a test: a figure.
# Usage: idle_cpu.sh <fixture program>
set -eu
fixture=$(realpath "$1")
unset DISPLAY
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
dbus-run-session -- sh -euc '
    # Standard input stays open while sleep runs: the fixture serves until it closes.
    sleep 20 | "$1" idle-fixture >/dev/null &
    pid=$!
    sleep 2
    kill -0 $pid
    before=$(awk "{print \$14 + \$15}" /proc/$pid/stat)
    sleep 10
    after=$(awk "{print \$14 + \$15}" /proc/$pid/stat)
    echo "idle fixture: $((after - before)) CPU ticks in 10 s ($(getconf CLK_TCK) ticks = 1 s), ps time $(ps -o time= -p $pid)"
    kill $pid
' sh "$fixture"
