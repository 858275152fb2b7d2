# Sourced by the scripts that need the test build (WebKit automation and
# stubbed file dialogs): configures it when missing, then builds the targets.
#   ensure_test_build BUILD_DIR TARGET...
ensure_test_build() {
  local build=$1 root
  shift
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  if [[ ! -f $build/CMakeCache.txt ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTORYREEL_TEST_BUILD=ON >/dev/null
  fi
  if ! grep -q '^STORYREEL_TEST_BUILD:BOOL=ON' "$build/CMakeCache.txt"; then
    echo "$build is not a test build (STORYREEL_TEST_BUILD=ON)" >&2
    return 1
  fi
  cmake --build "$build" -j"$(nproc)" --target "$@"
}
