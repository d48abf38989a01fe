# Shared by the wrk load scripts (sourced, not run): settings from the environment, the
# build of the server under test, and the wait for it to answer.
#   environment: PORT, CONNECTIONS (64), THREADS (wrk threads, 2), DURATION, IO_THREADS
#                (server I/O threads, 0 = one per core)

CONNECTIONS=${CONNECTIONS:-64}
THREADS=${THREADS:-2}
IO_THREADS=${IO_THREADS:-0}

command -v wrk >/dev/null || { echo "wrk is missing: run scripts/install-deps" >&2; exit 1; }

# build_server <build-dir> <target>
build_server() {
  [ -f "$1/build.ninja" ] || cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$1" --target "$2"
}

# wait_for_health <port> <server pid> <tries, 0.25 s apart>
wait_for_health() {
  for _ in $(seq "$3"); do
    curl -fsS "http://127.0.0.1:$1/health" >/dev/null 2>&1 && return 0
    kill -0 "$2" 2>/dev/null || { echo "server exited" >&2; exit 1; }
    sleep 0.25
  done
  echo "server did not answer on port $1" >&2
  exit 1
}
