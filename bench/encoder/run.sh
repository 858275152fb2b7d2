#!/usr/bin/env bash
# Builds and runs the encoder benchmark: 60 s of 720x1280 at 30 fps by
# default; arguments pass through (seconds width height fps).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${BUILD_DIR:-$ROOT/build-encoder}"
[[ -f $BUILD/CMakeCache.txt ]] || cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTORYREEL_BUILD_UI=OFF >/dev/null
cmake --build "$BUILD" --target storyreel_encoder_bench -j2 >/dev/null
exec "$BUILD/bin/storyreel_encoder_bench" "$@"
