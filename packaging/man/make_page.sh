#!/usr/bin/env bash
# Writes a gzipped man page with pandoc from Markdown sources.
#   make_page.sh OUT.gz HEAD.md [BODY.md]
# BODY, if given, is a README whose first line is its own title: that line
# goes, and its sections move up a level under HEAD's.
set -euo pipefail
out=$1 head=$2 body=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$head" "$work/page.md"
if [[ -n $body ]]; then
  tail -n +2 "$body" | sed -E 's/^##(#*) /#\1 /' >>"$work/page.md"
fi
pandoc --standalone --from markdown --to man "$work/page.md" -o "$work/page"
gzip -9n <"$work/page" >"$out.tmp"
mv "$out.tmp" "$out"
