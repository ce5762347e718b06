#!/usr/bin/env bash
# Drives the real window under Xvfb through WebKitWebDriver, once in the light and once in the dark theme, each
# time from a fresh home with one case folder and a stand-in default program. Installs nothing: needs xvfb-run
# (packages xvfb xauth), WebKitWebDriver (webkit2gtk-driver) and node (nodejs); exits 77 when one is missing.
#   ui/tests/window/run.sh <tarnwick binary> [picture folder]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
app="$(realpath "${1:?usage: run.sh <tarnwick binary> [picture folder]}")"
for tool in xvfb-run WebKitWebDriver node; do
  if ! command -v "$tool" >/dev/null; then
    echo "window tests: $tool is not installed (packages: xvfb xauth webkit2gtk-driver nodejs)" >&2
    exit 77
  fi
done
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a "$0" "$@"
fi

scratch="$(mktemp -d /tmp/tarnwick-window-XXXXXX)"
shots="$(realpath "${2:-$scratch}")"
driver_pid=""
cleanup() {
  if [ -n "$driver_pid" ]; then kill "$driver_pid" 2>/dev/null || true; wait "$driver_pid" 2>/dev/null || true; fi
  if [ -z "${2:-}" ] && [ "${KEEP_SCRATCH:-}" != 1 ]; then rm -rf "$scratch"; fi
}
trap cleanup EXIT

status=0
for theme in light dark; do
  home="$scratch/$theme"
  cases="$home/cases/Brief Folder"
  mkdir -p "$cases" "$home/data/applications" "$home/config"
  printf 'The lease agreement was signed on the first of May.\n' > "$cases/lease.txt"
  printf '#!/bin/sh\nprintf "%%s\\n" "$@" >> "$OPEN_LOG"\n' > "$home/record-open.sh"
  chmod +x "$home/record-open.sh"
  printf '[Desktop Entry]\nType=Application\nName=tarnwick test opener\nExec=%s %%f\nMimeType=text/plain;\nNoDisplay=true\n' \
    "$home/record-open.sh" > "$home/data/applications/tarnwick-test-opener.desktop"
  printf '[Default Applications]\ntext/plain=tarnwick-test-opener.desktop\n' > "$home/config/mimeapps.list"

  export XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" OPEN_LOG="$home/opened.log"
  export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
  export TARNWICK_DIALOG_AUTORESPOND_MS=300 TARNWICK_DIALOG_AUTOSELECT="$cases"
  if [ "$theme" = dark ]; then export GTK_THEME=Adwaita:dark; else unset GTK_THEME; fi

  port=$((20000 + RANDOM % 20000))
  WebKitWebDriver --port="$port" >"$home/driver.log" 2>&1 &
  driver_pid=$!
  for _ in $(seq 100); do
    curl -fs "http://127.0.0.1:$port/status" >/dev/null 2>&1 && break
    sleep 0.1
  done
  echo "-- $theme theme"
  WD_URL="http://127.0.0.1:$port" APP="$app" CASE_DIR="$(realpath "$cases")" SHOT_DIR="$shots" \
    SHOT_NAME="window-$theme.png" node "$here/drive.mjs" || status=1
  kill "$driver_pid" 2>/dev/null || true
  wait "$driver_pid" 2>/dev/null || true
  driver_pid=""
done
exit "$status"
