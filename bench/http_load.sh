#!/usr/bin/env bash
# Load test of the HTTP server (not part of `make test`): builds and starts
# bench_http_server_main, then runs wrk against one route.
# Usage: bench/http_load.sh [build-dir] [route]
#   environment: PORT (18080), CONNECTIONS (64), THREADS (wrk threads, 2), DURATION (10s),
#                IO_THREADS (server I/O threads, 0 = one per core)
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${1:-build}
ROUTE=${2:-/health}
PORT=${PORT:-18080}
CONNECTIONS=${CONNECTIONS:-64}
THREADS=${THREADS:-2}
DURATION=${DURATION:-10s}
IO_THREADS=${IO_THREADS:-0}

command -v wrk >/dev/null || { echo "wrk is missing: run scripts/install-deps" >&2; exit 1; }
[ -f "$BUILD_DIR/build.ninja" ] || cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD_DIR" --target bench_http_server_main

"$BUILD_DIR/bench_http_server_main" "$PORT" "$IO_THREADS" &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null || true' EXIT

for _ in $(seq 100); do
  curl -fsS "http://127.0.0.1:$PORT/health" >/dev/null 2>&1 && break
  sleep 0.1
done

wrk -t"$THREADS" -c"$CONNECTIONS" -d"$DURATION" --latency "http://127.0.0.1:$PORT$ROUTE"
