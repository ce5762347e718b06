#!/bin/sh
# Runs the real window once with the in-page smoke script; run inside
# xvfb-run. usage: run-smoke.sh <tarnwick> <scratch folder>
set -eu
here=$(cd "$(dirname "$0")" && pwd)
app=$1
work=$2
rm -rf "$work"
mkdir -p "$work/data/applications" "$work/config" "$work/cases/Brief Folder"
echo "text" > "$work/cases/Brief Folder/brief.txt"
# A fake default program for plain text and web links records what it gets.
cat > "$work/record-open.sh" <<SCRIPT
#!/bin/sh
echo "\$@" >> "$work/opened.log"
SCRIPT
chmod +x "$work/record-open.sh"
cat > "$work/data/applications/tarnwick-test-opener.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=tarnwick test opener
Exec=$work/record-open.sh %u
MimeType=text/plain;x-scheme-handler/https;
NoDisplay=true
ENTRY
printf '[Default Applications]\ntext/plain=tarnwick-test-opener.desktop\nx-scheme-handler/https=tarnwick-test-opener.desktop\n' \
  > "$work/config/mimeapps.list"
export XDG_CONFIG_HOME="$work/config"
export XDG_DATA_HOME="$work/data"
export GSETTINGS_BACKEND=memory
export NO_AT_BRIDGE=1
export TARNWICK_TEST_SCRIPT="$here/smoke.js"
export TARNWICK_TEST_TIMEOUT_S=60
export TARNWICK_SNAPSHOT="$work/window.png"
export TARNWICK_DIALOG_AUTORESPOND_MS=300
export TARNWICK_DIALOG_AUTOSELECT="$work/cases/Brief Folder"
status=0
"$app" || status=$?
[ "$status" -eq 0 ] || exit "$status"
# The launches are asynchronous: give the fake program a moment.
for i in 1 2 3 4 5 6 7 8 9 10; do
  [ -f "$work/opened.log" ] && [ "$(wc -l < "$work/opened.log")" -ge 2 ] && break
  sleep 0.3
done
grep -q 'brief.txt' "$work/opened.log" || { echo "FAIL the default program did not get the file"; exit 1; }
grep -q 'https://example.org/tarnwick-smoke' "$work/opened.log" || { echo "FAIL the link did not reach the browser"; exit 1; }
if grep -q 'file:///etc/hostname' "$work/opened.log"; then echo "FAIL a file link was handed out"; exit 1; fi
echo "ok   the fake default program got the file and the web link"
