#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the C++ tests
# (ctest), the page's tests (npm test), and the browser and whole-app suites
# when they exist (the page's "test:browser" script, e2e/run.sh).
# Exits non-zero when anything fails.
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# The tests run against the test build (same sources; it also lets WebKit
# automation drive the window and stubs the file dialogs), kept apart from
# the release build that scripts/run.sh makes in build/.
BUILD="${STORYREEL_TEST_BUILD_DIR:-$ROOT/build-test}"
export STORYREEL_TEST_BUILD_DIR="$BUILD"

"$ROOT/scripts/bootstrap.sh" || { echo "test: bootstrap failed" >&2; exit 1; }
generator=()
[[ -f $BUILD/CMakeCache.txt ]] || generator=(-G Ninja)
cmake -S "$ROOT" -B "$BUILD" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTORYREEL_TEST_BUILD=ON >/dev/null &&
  cmake --build "$BUILD" -j"$(nproc)" || { echo "test: build failed" >&2; exit 1; }

# One virtual display for every GUI test when there is no real one.
with_display=()
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  with_display=(xvfb-run -a -s "-screen 0 1280x1024x24")
fi

declare -a results=()
failed=0
suite() {  # suite NAME COMMAND...
  local name=$1
  shift
  echo
  echo "=== $name"
  if "$@"; then
    results+=("passed  $name")
  else
    results+=("FAILED  $name")
    failed=1
  fi
}

ctest_log="$BUILD/ctest-output.log"
# Tests that start the real window share one web view data folder and take
# turns (RESOURCE_LOCK); a GUI test that fails once is run once more, since a
# web process can be slow to come up on a loaded 2-core machine.
run_ctest() {
  (cd "$BUILD" && "${with_display[@]}" ctest --output-on-failure -j"$(nproc)" --repeat until-pass:2) 2>&1 | tee "$ctest_log"
  return "${PIPESTATUS[0]}"
}
suite "C++ tests (ctest)" run_ctest
suite "page tests (npm test)" bash -c 'cd "$0/ui" && npm test --silent' "$ROOT"
if node -e 'process.exit(require(process.argv[1]).scripts?.["test:browser"] ? 0 : 1)' "$ROOT/ui/package.json"; then
  suite "page browser tests (npm run test:browser)" bash -c 'cd "$0/ui" && npm run --silent test:browser' "$ROOT"
fi
if [[ -f $ROOT/e2e/run.sh ]]; then
  suite "whole-app tests (e2e/run.sh)" "${with_display[@]}" bash "$ROOT/e2e/run.sh"
fi

echo
echo "=== Summary"
# ctest's own closing summary, then one line per suite.
sed -n '/tests passed\|tests failed out of/,$p' "$ctest_log" 2>/dev/null | grep -v '^Errors while running CTest' || true
printf '%s\n' "${results[@]}"
exit "$failed"
