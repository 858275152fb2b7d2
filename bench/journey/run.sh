#!/usr/bin/env bash
# Times the whole-app happy path, stage by stage, on the test build.
#   bench/journey/run.sh [runs]      (STORYREEL_TEST_BUILD_DIR picks the build; default build-test)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export STORYREEL_TEST_BUILD_DIR="${STORYREEL_TEST_BUILD_DIR:-$ROOT/build-test}"
BUILD=$STORYREEL_TEST_BUILD_DIR
source "$ROOT/scripts/test-build.sh"
ensure_test_build "$BUILD" storyreel bin/storyreel-sidecar >/dev/null
cd "$ROOT"
if [[ -z ${DISPLAY:-} ]]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" node bench/journey/journey.mjs "${1:-1}"
fi
exec node bench/journey/journey.mjs "${1:-1}"
