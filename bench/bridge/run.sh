#!/bin/sh
# Builds and runs the sidecar bridge benchmark and prints its figures.
#   bench/bridge/run.sh [runs]        (BUILD_DIR picks the build folder)
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-"$root/build-bridge"}
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSTORYREEL_BUILD_UI=OFF >/dev/null
cmake --build "$build" -j2 --target storyreel_bridge_bench storyreel_bridge_bench_sidecar storyreel_bridge_bench_shell >/dev/null
exec "$build/bench/bridge/storyreel_bridge_bench" "${1:-5}"
