#!/usr/bin/env bash
# Runs the page's in-page tests in headless Chromium against a stand-in core. Installs nothing: needs the
# packages chromium and nodejs. Prints "N passed, N failed"; exits non-zero on any failure (77, which CTest
# reports as skipped, when a tool is missing).
#   ui/tests/run.sh                     run the tests
#   ui/tests/run.sh --screenshot <dir>  pictures of a demo page, light and dark
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
for tool in node "${CHROMIUM:-/usr/bin/chromium}"; do
  if ! command -v "$tool" >/dev/null; then
    echo "page tests: $tool is not installed (packages: chromium nodejs)" >&2
    exit 77
  fi
done
exec node "$here/runner.mjs" "$@"
