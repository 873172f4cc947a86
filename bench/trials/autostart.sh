#!/bin/sh
# 20 "onstartup" destinations started as the start-up worker starts them, 10 times, against the
# fake tunnel program: how many listen on their own address each time. Holds the tests' port
# lock so that no test takes the candidate ports meanwhile. The tunnels' echoed output is dropped.
#   bench/trials/autostart.sh [build directory] [destinations] [rounds]
build=${1:-build}
exec flock /tmp/ztna-test-loopback-ports.lock "$build/bench/trials/trial_autostart" "${2:-20}" "${3:-10}" 2>/dev/null |
    grep -E '^(round|total)'
