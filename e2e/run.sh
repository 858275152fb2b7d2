#!/usr/bin/env bash
# Whole-app journeys: the test build of the real app driven by WebKitWebDriver
# under a display. Needs the test build (STORYREEL_TEST_BUILD=ON), made here
# when the caller has not made one.
#   e2e/run.sh     (STORYREEL_TEST_BUILD_DIR picks the build folder; default build-test)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export STORYREEL_TEST_BUILD_DIR="${STORYREEL_TEST_BUILD_DIR:-$ROOT/build-test}"
BUILD=$STORYREEL_TEST_BUILD_DIR

source "$ROOT/scripts/test-build.sh"
ensure_test_build "$BUILD" storyreel bin/storyreel-sidecar

cd "$ROOT"
run=(node --test --test-concurrency=1 --test-reporter=spec e2e/journeys.test.mjs)
if [[ -z ${DISPLAY:-} ]]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "${run[@]}"
fi
exec "${run[@]}"
