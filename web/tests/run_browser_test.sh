#!/usr/bin/env bash
# The panel in Debian's Chromium through Playwright. Exit 77 (skipped) when
# something it needs is not installed: scripts/setup.sh installs all of it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
boardctl=${1:?usage: run_browser_test.sh BOARDCTL}

skip() {
  echo "web_panel_browser skipped: $1"
  exit 77
}
command -v node >/dev/null || skip "node is not installed"
chromium=${CHROMIUM:-$(command -v chromium || true)}
[[ -n $chromium ]] || skip "chromium is not installed (Debian package chromium)"
[[ -d $here/node_modules/playwright-core ]] || skip "playwright-core is missing: run 'npm ci' in web/tests"

export BOARDCTL=$boardctl CHROMIUM=$chromium
exec node --test "$here/panel.test.mjs"
