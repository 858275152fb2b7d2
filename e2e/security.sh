#!/usr/bin/env bash
# The whole-app security test: the real host under a display, driven from
# the page, with the test build's stubbed dialogs. Builds its own test build
# (STORYREEL_TEST_BUILD=ON), since the release build has no dialog stub.
#   e2e/security.sh      (STORYREEL_TEST_BUILD_DIR picks the build folder; default build-test)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${STORYREEL_TEST_BUILD_DIR:-$ROOT/build-test}"

if [[ ! -f $BUILD/CMakeCache.txt ]]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTORYREEL_TEST_BUILD=ON >/dev/null
fi
cmake --build "$BUILD" -j2 --target storyreel_app_security_tests
cd "$BUILD"
if [[ -z ${DISPLAY:-} ]]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -R '^AppSecurity\.'
fi
exec ctest --output-on-failure -R '^AppSecurity\.'
