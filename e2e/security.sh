#!/usr/bin/env bash
# The whole-app security test: the real host under a display, driven from
# the page, with the test build's stubbed dialogs. Builds its own test build
# (STORYREEL_TEST_BUILD=ON), since the release build has no dialog stub.
#   e2e/security.sh      (STORYREEL_TEST_BUILD_DIR picks the build folder; default build-test)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${STORYREEL_TEST_BUILD_DIR:-$ROOT/build-test}"

source "$ROOT/scripts/test-build.sh"
ensure_test_build "$BUILD" storyreel_app_security_tests
cd "$BUILD"
if [[ -z ${DISPLAY:-} ]]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -R '^AppSecurity\.'
fi
exec ctest --output-on-failure -R '^AppSecurity\.'
