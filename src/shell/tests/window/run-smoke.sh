#!/bin/sh
# Runs the real window once with the in-page smoke script; run inside
# xvfb-run. usage: run-smoke.sh <tarnwick> <scratch folder>
set -eu
here=$(cd "$(dirname "$0")" && pwd)
app=$1
work=$2
rm -rf "$work"
mkdir -p "$work/data" "$work/cases/Brief Folder"
export XDG_DATA_HOME="$work/data"
export GSETTINGS_BACKEND=memory
export NO_AT_BRIDGE=1
export TARNWICK_TEST_SCRIPT="$here/smoke.js"
export TARNWICK_TEST_TIMEOUT_S=60
export TARNWICK_SNAPSHOT="$work/window.png"
export TARNWICK_DIALOG_AUTORESPOND_MS=300
export TARNWICK_DIALOG_AUTOSELECT="$work/cases/Brief Folder"
exec "$app"
