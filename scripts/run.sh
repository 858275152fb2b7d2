#!/usr/bin/env bash
# Installs what is missing, builds, and starts Storyreel.
# Without a display it starts the app under xvfb-run, saves a screenshot of
# the window once the page has loaded and prints its path.
#   --screenshot-only   (headless) quit after the screenshot instead of running on
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${STORYREEL_BUILD_DIR:-$ROOT/build}"
APP="$BUILD/bin/storyreel"

# Inside xvfb-run: start the app, wait for its window to show the page,
# screenshot it, then keep running until the app ends.
if [[ ${1:-} == --inside-xvfb ]]; then
  shot=$2 screenshot_only=$3
  "$APP" &
  pid=$!
  trap 'kill "$pid" 2>/dev/null || true' EXIT
  wid=""
  for _ in $(seq 1 240); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid"; echo "run: Storyreel exited before showing its window" >&2; exit 1; }
    wid=$(xwininfo -root -tree 2>/dev/null | awk '/"Storyreel": \(/ {print $1; exit}')
    [[ -n $wid ]] && break
    sleep 0.25
  done
  [[ -n $wid ]] || { echo "run: the Storyreel window did not appear" >&2; exit 1; }
  # The page has loaded once the window is painted (not one flat colour) and
  # two screenshots in a row are the same.
  tmp=$(mktemp -d)
  for _ in $(seq 1 120); do
    import -window "$wid" "$tmp/now.png" 2>/dev/null || true
    if [[ -f $tmp/now.png && -f $tmp/before.png ]] &&
       [[ $(convert "$tmp/now.png" -format '%[fx:standard_deviation>0]' info: 2>/dev/null) == 1 ]] &&
       compare -metric AE "$tmp/now.png" "$tmp/before.png" null: 2>/dev/null; then
      break
    fi
    [[ -f $tmp/now.png ]] && mv "$tmp/now.png" "$tmp/before.png"
    sleep 0.5
  done
  mv "$tmp/now.png" "$shot" 2>/dev/null || mv "$tmp/before.png" "$shot"
  rm -rf "$tmp"
  echo "run: screenshot of the Storyreel window: $shot"
  if [[ $screenshot_only == 1 ]]; then exit 0; fi
  echo "run: Storyreel keeps running on the virtual display; press Ctrl+C to stop it"
  trap - EXIT
  wait "$pid"
  exit $?
fi

screenshot_only=0
[[ ${1:-} == --screenshot-only ]] && screenshot_only=1

"$ROOT/scripts/bootstrap.sh"
generator=()
[[ -f $BUILD/CMakeCache.txt ]] || generator=(-G Ninja)
cmake -S "$ROOT" -B "$BUILD" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Only the programs the app needs; scripts/test.sh builds everything.
targets=(storyreel storyreel-invoke)
if [[ -d $ROOT/sidecar ]]; then
  # Under Ninja name the program by its path: another target's output is also
  # called storyreel-sidecar, and Ninja's short alias may point at that one.
  if [[ -f $BUILD/build.ninja ]]; then targets+=(bin/storyreel-sidecar); else targets+=(storyreel-sidecar); fi
fi
cmake --build "$BUILD" -j"$(nproc)" --target "${targets[@]}"

if [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]]; then
  exec "$APP"
fi
shot="$BUILD/storyreel-window.png"
echo "run: no display found (DISPLAY is not set); starting Storyreel under xvfb-run -a"
exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" --inside-xvfb "$shot" "$screenshot_only"
