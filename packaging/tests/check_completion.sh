#!/usr/bin/env bash
# Runs the bash completion as bash would, against the program itself:
#   check_completion.sh COMPLETION PROGRAM
set -euo pipefail
completion=$1 program=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir disk
touch run.yaml other.txt t.json

# complete WORD... : what completing the last word offers, sorted, one line.
complete_words() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
           _boardctl; printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' _ "$completion" "$program" "$@"
}

failures=0
expect() {
  local want=$1
  shift
  local got
  got=$(complete_words "$@")
  if [[ $got != "$want" ]]; then
    echo "completing '$*': got '$got', expected '$want'"
    failures=$((failures + 1))
  fi
}

options=$("$program" --help | sed -n 's/^  \(-h,\)\{0,1\}\(--[a-z0-9-]*\).*/\2/p' | sort | tr '\n' ' ')
[[ $options == *"--trace-from "* && $options == *"--speed "* ]] || { echo "--help lists: $options"; exit 1; }
expect "$options" --
expect "--trace --trace-from --trace-until " --trac
expect "fast " --speed f
expect "fast " --speed = f
expect "disk " --disk ""
expect "disk run.yaml " --scenario ""
expect "disk run.yaml " --scenario a.yaml ""
expect "t.json " --trace t
expect "1MHz " --signal 1M
exit $((failures > 0))
