#!/usr/bin/env bash
# The panel in Debian's Chromium through Playwright. Exit 77 (skipped) when
# something it needs is not installed (scripts/setup.sh installs all of it);
# under CI (CI=true) a missing piece fails the test instead, so that a green
# run always had the browser in it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
boardctl=${1:?usage: run_browser_test.sh BOARDCTL}

skip() {
  if [[ ${CI:-} == true ]]; then
    echo "web_panel_browser cannot run under CI: $1" >&2
    exit 1
  fi
  echo "web_panel_browser skipped: $1"
  exit 77
}
command -v node >/dev/null || skip "node is not installed (Debian packages nodejs and npm)"
# What the pinned Playwright needs (package.json, "engines").
node_major=$(node -p 'process.versions.node.split(".")[0]')
((node_major >= 18)) || skip "Node.js $(node --version) is too old: Playwright needs 18 or later"
chromium=${CHROMIUM:-$(command -v chromium || true)}
[[ -n $chromium ]] || skip "chromium is not installed (Debian package chromium)"
if [[ ! -d $here/node_modules/playwright-core ]]; then
  [[ $(cat "$here/.npm-ci-failed" 2>/dev/null) == "$(date +%F)" ]] &&
    skip "playwright-core is missing: the npm registry could not be reached today (scripts/setup.sh tries again tomorrow, or remove web/tests/.npm-ci-failed)"
  skip "playwright-core is missing: run scripts/setup.sh, or 'npm ci' in web/tests"
fi

export BOARDCTL=$boardctl CHROMIUM=$chromium
exec node --test "$here/panel.test.mjs"
