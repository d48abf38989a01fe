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
DURATION=${DURATION:-10s}
source bench/load_common.sh
build_server "$BUILD_DIR" bench_http_server_main

"$BUILD_DIR/bench_http_server_main" "$PORT" "$IO_THREADS" &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null || true' EXIT

wait_for_health "$PORT" "$server_pid" 40

wrk -t"$THREADS" -c"$CONNECTIONS" -d"$DURATION" --latency "http://127.0.0.1:$PORT$ROUTE"
