#!/usr/bin/env bash
# Frame rate of the remote view in the real window: a host instance streams
# its 1920x1080 screen, on which a desktop-like picture scrolls all the time,
# to a viewer instance whose GTK/WebKit window (1400x900, software drawing)
# shows it; prints the pictures the window's page drew per second, as its
# frame-rate meter counts them. Figures only, no pass/fail.
#
#   bench/remote_view_fps.sh [build-dir [seconds]]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
seconds="${2:-30}"

scripts/install-deps
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target norvane norvane-relay norvane-paint-screen

export NO_AT_BRIDGE=1
export NORVANE_BINARY="$build/src/app/norvane" NORVANE_RELAY_BINARY="$build/relay/norvane-relay"
export NORVANE_PAINT_SCREEN_BINARY="$build/tests/support/norvane-paint-screen"
exec scripts/with-xvfb -screen 0 1400x900x24 -- dbus-run-session -- node tests/page/remote_session.js fps "$seconds"
