#!/usr/bin/env bash
# Renders a 60 s plan of 8 scenes (two pictures and a narration clip each)
# through scripts/render-plan, the real page in the real web view, and prints
# the render speed as a multiple of real time, the file size, the peak memory
# of the host and the web view's processes, and where the time went.
#
#   bench/render/run.sh [editorial|signal|circuit]
#
# Goal on the 2-core machine: at least 3x real time, a file under 15 MB.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
TEMPLATE="${1:-editorial}"

# Local files must lie in the asset scope, the workspace root.
WORKSPACE_ROOT="${TMPDIR:-/tmp}/storyreel"
mkdir -p "$WORKSPACE_ROOT"
WORK="$(mktemp -d "$WORKSPACE_ROOT/bench-render-XXXXXX")"
trap 'rm -rf "$WORK"' EXIT

# Pictures with detail and gradients, in both orientations; narration as tones.
for i in $(seq 0 7); do
  ffmpeg -v error -f lavfi -i "mandelbrot=s=1280x860:start_scale=$((2 + i)):end_pts=1" -frames:v 1 "$WORK/a$i.png"
  ffmpeg -v error -f lavfi -i "gradients=s=900x1200:c0=0x$((i + 1))0406a:c1=0xf2e8cf:seed=$i" -frames:v 1 "$WORK/b$i.png"
  ffmpeg -v error -f lavfi -i "sine=frequency=$((200 + 40 * i)):duration=7.2" -ar 44100 -ac 1 "$WORK/n$i.wav"
done

python3 - "$WORK" "$TEMPLATE" >"$WORK/plan.json" <<'PY'
import json, sys
work, template = sys.argv[1], sys.argv[2]
body = ("Fishing boats come back before dawn and the market opens on the quay as the first light "
        "reaches the water. Traders set out crates of the catch while the cafés along the harbour "
        "fill with the crews. By noon the stalls are gone and the square belongs to the tourists.")
scenes = []
for i in range(8):
    start = i * 7500
    scenes.append({
        "order": i, "template": template, "startMs": start, "durationMs": 7500,
        "headline": f"Scene {i + 1}: the harbour wakes up early",
        "body": body,
        "images": [{"url": f"{work}/a{i}.png", "startMs": 0}, {"url": f"{work}/b{i}.png", "startMs": 3750}],
        "audio": {"url": f"{work}/n{i}.wav", "durationMs": 7200},
    })
print(json.dumps({"format": {"width": 720, "height": 1280, "fps": 30}, "durationMs": 60000, "scenes": scenes}))
PY

echo "bench/render: 60 s, 8 scenes, template $TEMPLATE, 720x1280 at 30 fps ($(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg))"
"$ROOT/scripts/render-plan" "$WORK/plan.json" "$WORK/out.mp4" --title "Harbour mornings" --stats
