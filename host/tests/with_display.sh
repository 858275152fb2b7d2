#!/bin/sh
# Runs a GUI test program on the current display, or on a fresh Xvfb one
# when there is none.
if [ -n "$DISPLAY" ]; then exec "$@"; fi
exec xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
