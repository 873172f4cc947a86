#!/usr/bin/env bash
# Measures the graphical client on a private Xvfb (Mesa llvmpipe renders for real):
# start-up to the first presented frame against a bare GLFW + ImGui window, CPU of an idle
# open window, resident memory with 10,000 destinations, and the CPU time of one frame.
#
# Usage: bench/gui/run_gui_bench.sh [build dir]   (RUNS=15 IDLE_SECONDS=30 by default)
set -euo pipefail
BUILD=${1:-build}
PROBE=$BUILD/bench/gui/bench_gui_probe
FRAME=$BUILD/bench/gui/bench_gui_frame
RUNS=${RUNS:-15}
IDLE_SECONDS=${IDLE_SECONDS:-30}

# A private display: Xvfb picks a free number and writes it to the file.
NUMBER_FILE=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$NUMBER_FILE" 2>/dev/null &
XVFB_PID=$!
trap 'kill $XVFB_PID 2>/dev/null || true; rm -f "$NUMBER_FILE"' EXIT
for _ in $(seq 100); do [ -s "$NUMBER_FILE" ] && break; sleep 0.1; done
export DISPLAY=:$(head -n1 "$NUMBER_FILE")

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
elapsed_ms() {  # runs the probe once, prints wall milliseconds
  local start end
  start=$(date +%s%N)
  "$PROBE" "$1" >/dev/null 2>&1
  end=$(date +%s%N)
  echo $(( (end - start) / 1000000 ))
}

echo "== start-up to first presented frame ($RUNS runs each, interleaved)"
floor=(); client=()
for _ in $(seq "$RUNS"); do
  floor+=("$(elapsed_ms floor)")
  client+=("$(elapsed_ms startup)")
done
floor_ms=$(printf '%s\n' "${floor[@]}" | median)
client_ms=$(printf '%s\n' "${client[@]}" | median)
echo "bare GLFW+ImGui window, one label: median ${floor_ms} ms"
echo "client window shell (start-up screen): median ${client_ms} ms"
awk -v c="$client_ms" -v f="$floor_ms" 'BEGIN {printf "ratio: %.2fx\n", c / f}'

echo "== idle open window, ${IDLE_SECONDS} s"
"$PROBE" idle >/dev/null 2>&1 &
PID=$!
sleep 3  # first frames and settle
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
before=$(ticks $PID)
sleep "$IDLE_SECONDS"
after=$(ticks $PID)
kill $PID; wait $PID 2>/dev/null || true
awk -v d=$((after - before)) -v hz="$(getconf CLK_TCK)" -v s="$IDLE_SECONDS" \
  'BEGIN {printf "CPU: %d ticks in %d s = %.2f%% of a core\n", d, s, 100 * d / (hz * s)}'

echo "== resident memory of the open window, without and with 10,000 destinations"
"$PROBE" floor-memory 2>/dev/null
for count in 0 10000; do
  out=$(mktemp)
  "$PROBE" memory $count > "$out" 2>/dev/null &
  PID=$!
  for _ in $(seq 100); do grep -q rss_kib "$out" && break; sleep 0.1; done
  kill $PID; wait $PID 2>/dev/null || true
  cat "$out"; rm -f "$out"
done

echo "== one frame, 10,000-row list (rows rebound every frame)"
"$FRAME" --benchmark_counters_tabular=true
