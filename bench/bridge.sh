#!/bin/sh
# Builds and runs the sidecar bridge benchmark; prints its figures.
#   bench/bridge.sh [build-dir] [runs]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build-bench"}
runs=${2:-5}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSTORYREEL_BUILD_UI=OFF >/dev/null
cmake --build "$build" -j2 --target storyreel_bridge_bench storyreel_bridge_bench_sidecar storyreel_bridge_bench_shell >/dev/null
exec "$build/bench/bridge/storyreel_bridge_bench" "$runs"
