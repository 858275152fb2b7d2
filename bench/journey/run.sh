#!/usr/bin/env bash
# Times the whole-app happy path, stage by stage, on the test build.
#   bench/journey/run.sh [runs]      (STORYREEL_TEST_BUILD_DIR picks the build; default build-test)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export STORYREEL_TEST_BUILD_DIR="${STORYREEL_TEST_BUILD_DIR:-$ROOT/build-test}"
BUILD=$STORYREEL_TEST_BUILD_DIR
if [[ ! -f $BUILD/CMakeCache.txt ]]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTORYREEL_TEST_BUILD=ON >/dev/null
fi
cmake --build "$BUILD" -j"$(nproc)" --target storyreel bin/storyreel-sidecar >/dev/null
cd "$ROOT"
if [[ -z ${DISPLAY:-} ]]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" node bench/journey/journey.mjs "${1:-1}"
fi
exec node bench/journey/journey.mjs "${1:-1}"
