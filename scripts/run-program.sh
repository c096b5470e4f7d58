#!/usr/bin/env bash
# Starts the program; as root the web view's sandbox cannot run.
set -euo pipefail
program=$1; shift
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
exec "$program" "$@"
