#!/bin/sh
# Drives the real window through WebDriver; run inside xvfb-run.
# usage: run-webdriver.sh <tarnwick> <scratch folder>
set -eu
here=$(cd "$(dirname "$0")" && pwd)
app=$1
work=$2
if ! command -v WebKitWebDriver >/dev/null 2>&1 || ! command -v node >/dev/null 2>&1; then
  echo "skipped: WebKitWebDriver (webkit2gtk-driver) or node is not installed"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work/data" "$work/cases/Brief Folder"
export XDG_DATA_HOME="$work/data"
export GSETTINGS_BACKEND=memory
export NO_AT_BRIDGE=1
export TARNWICK_DIALOG_AUTORESPOND_MS=300
export TARNWICK_DIALOG_AUTOSELECT="$work/cases/Brief Folder"
# A free port on loopback, chosen by the kernel.
port=$(node -e 'const s=require("net").createServer();s.listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
WebKitWebDriver --port="$port" > "$work/driver.out" 2> "$work/driver.err" &
driver=$!
status=0
APP="$app" WD_URL="http://127.0.0.1:$port" SHOTS="$work" node "$here/webdriver.mjs" || status=$?
kill "$driver" 2>/dev/null || true
wait "$driver" 2>/dev/null || true
exit "$status"
