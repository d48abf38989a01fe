#!/usr/bin/env bash
# Load test of the JSON API (not part of `make test`): builds bench_api_server_main, fills a
# store of PINS PINs, then runs wrk against GET /api/pin/:id (random stored ids) for DURATION
# while watching the server's memory, and against one PIN list page.
# Usage: bench/api_load.sh [build-dir]
#   environment: PORT (18081), PINS (100000), CONNECTIONS (64), THREADS (wrk threads, 2),
#                DURATION (60s), IO_THREADS (server I/O threads, 0 = one per core),
#                STORE_DIR (a fresh temporary directory, removed afterwards)
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${1:-build}
PORT=${PORT:-18081}
PINS=${PINS:-100000}
DURATION=${DURATION:-60s}
source bench/load_common.sh
build_server "$BUILD_DIR" bench_api_server_main

own_dir=""
if [ -z "${STORE_DIR:-}" ]; then
  own_dir=$(mktemp -d)
  STORE_DIR=$own_dir
fi
script=$(mktemp --suffix=.lua)

"$BUILD_DIR/bench_api_server_main" "$STORE_DIR" "$PORT" "$PINS" "$IO_THREADS" &
server_pid=$!
cleanup() {
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  rm -f "$script"
  [ -n "$own_dir" ] && rm -rf "$own_dir"
}
trap cleanup EXIT

echo "filling the store with $PINS PINs..."
wait_for_health "$PORT" "$server_pid" 1200

# Each request asks for a random stored PIN.
cat >"$script" <<LUA
local ids = {}
for line in io.lines("$STORE_DIR/ids.txt") do ids[#ids + 1] = line end
math.randomseed(os.time())
request = function()
  return wrk.format("GET", "/api/pin/" .. ids[math.random(#ids)])
end
LUA

rss() { awk '/VmRSS/ {print $2 " kB"}' "/proc/$server_pid/status"; }

echo "== warm-up (5s)"
wrk -t"$THREADS" -c"$CONNECTIONS" -d5s -s "$script" "http://127.0.0.1:$PORT" >/dev/null
echo "RSS before: $(rss)"
echo "== GET /api/pin/:id, $CONNECTIONS connections, $DURATION"
wrk -t"$THREADS" -c"$CONNECTIONS" -d"$DURATION" --latency -s "$script" "http://127.0.0.1:$PORT"
echo "RSS after: $(rss)"

echo "== GET /api/pin/list?page=1&size=100, $CONNECTIONS connections, 10s"
wrk -t"$THREADS" -c"$CONNECTIONS" -d10s --latency "http://127.0.0.1:$PORT/api/pin/list?page=1&size=100"
echo "RSS at the end: $(rss)"
