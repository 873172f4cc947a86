#!/usr/bin/env bash
# The crash-during-save trial: starts a worker that keeps saving the settings and the
# destination list, kills it with SIGKILL at a random moment, and checks that each file still
# parses and holds exactly one of the two contents the worker alternates between; N times.
# Run from the repository root after building the worker (cmake --build build --target crash_save):
#   tests/crash_save/crash_save.sh [N, default 200] [worker, default build/tests/crash_save/crash_save]
# Prints "kills: N, files valid: M", M being the kills after which both files were valid, and
# the number of temporary files the kills left behind; exits 0 when M equals N.
set -u

kills=${1:-200}
worker=${2:-build/tests/crash_save/crash_save}
if ! [[ $kills =~ ^[0-9]+$ ]]; then
    echo "usage: $0 [kills] [worker]" >&2
    exit 2
fi
if ! [[ -x $worker ]]; then
    echo "no worker at $worker: build the crash_save target first" >&2
    exit 2
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/crash-save.XXXXXX") || exit 2
trap 'rm -rf "$dir"' EXIT

valid=0
for ((i = 1; i <= kills; i++)); do
    coproc WORKER { exec "$worker" run "$dir"; }
    pid=$WORKER_PID
    line=
    read -r line <&"${WORKER[0]}"
    if [[ $line != ready ]]; then
        wait "$pid"
        echo "kill $i: the worker did not start (status $?)" >&2
        continue
    fi
    # Up to 40 ms, in microseconds: many save rounds, so the kill lands anywhere in one.
    sleep "$(printf '0.%06d' $(((RANDOM * 32768 + RANDOM) % 40000)))"
    if ! kill -KILL "$pid" 2>/dev/null; then
        wait "$pid"
        echo "kill $i: the worker had already ended (status $?)" >&2
        continue
    fi
    wait "$pid" 2>/dev/null
    if "$worker" check "$dir"; then
        valid=$((valid + 1))
    else
        echo "kill $i: a file is not valid" >&2
    fi
done

leftovers=$(find "$dir" -maxdepth 1 -name '.*.tmp.*' | wc -l)
echo "kills: $kills, files valid: $valid"
echo "temporary files left by the kills: $leftovers"
[[ $valid -eq $kills ]]
