#!/usr/bin/env bash
# Runs every test. Tests start the peers they need themselves (see tests/support).
set -euo pipefail
build=${1:-build}
# Qt widgets and the web view render offscreen; the web view needs its sandbox off only as root.
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
cd "$build"
exec ctest --output-on-failure --timeout 600 -j "$(nproc)"
