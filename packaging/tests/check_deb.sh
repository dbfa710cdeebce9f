#!/usr/bin/env bash
# Builds the .deb, the kit's boardctl-dev and the debug package from a build
# folder, checks them with lintian (no errors), checks that this machine can
# meet the dependencies (installed, or from its apt sources), unpacks the
# packages into a scratch root and runs the unpacked programs: --version, and
# one scenario; and builds the example against the unpacked kit and runs its
# scenarios, when given one.
#   check_deb.sh BUILD_DIR SCENARIO [EXAMPLE_DIR]
set -euo pipefail
build=$1 scenario=$2 example=${3:-}
work=$(mktemp -d)
lintian_dev=
trap '[[ -z $lintian_dev ]] || kill "$lintian_dev" 2>/dev/null; rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
debs=("$work"/out/*.deb)
deb=$work/out/boardctl_$(dpkg-deb -f "${debs[0]}" Version)_amd64.deb dev=${deb/boardctl_/boardctl-dev_}
[[ -f $deb && -f $dev && ${#debs[@]} -eq 2 ]] || { echo "cpack made: ${debs[*]}"; exit 1; }
for package in "$deb" "$dev"; do
  echo "$(basename "$package"): $(du -k "$package" | cut -f1) kB"
done

failures=0
fail() {
  echo "$*"
  failures=$((failures + 1))
}

ddebs=("$work"/out/*-dbgsym_*.ddeb)
[[ -f ${ddebs[0]} ]] || fail "cpack made no debug package"
grep -q '/usr/lib/debug/.build-id/.*\.debug$' <<<"$(dpkg-deb -c "${ddebs[0]}")" ||
  fail "the debug package holds no debug information"

if command -v lintian >/dev/null; then
  # Errors fail; warnings and notes are shown. Root is told it should not run
  # lintian, which is no finding of the package's.
  # Its scratch files go with ours.
  # boardctl-dev takes longest (the debug information of its libraries, which
  # gdb's task commands read): it is checked while the rest goes on.
  TMPDIR=$work lintian --tag-display-limit 0 "$dev" >"$work/lintian-dev.log" 2>&1 &
  lintian_dev=$!
  TMPDIR=$work lintian --tag-display-limit 0 "$deb" "${ddebs[0]}" >"$work/lintian.log" 2>&1 || true
  grep -v '^running with root privileges' "$work/lintian.log" || true
  grep -q '^E: ' "$work/lintian.log" && fail "lintian reports errors"
else
  echo "lintian is not installed (scripts/setup.sh test installs it): the package is not checked with it"
fi

# One alternative "name (op version)" that is installed, or can be from apt.
satisfiable() {
  local name=${1%% *} constraint= op= version= have
  [[ $1 == *'('* ]] && constraint=${1#*(} && constraint=${constraint%)}
  [[ -n $constraint ]] && op=${constraint%% *} && version=${constraint#* }
  for have in "$(dpkg-query -W -f='${Version}' "$name" 2>/dev/null || true)" \
    "$(apt-cache policy "$name" 2>/dev/null | sed -n 's/^ *Candidate: //p' | grep -v '(none)' || true)"; do
    [[ -n $have ]] || continue
    [[ -z $op ]] && return 0
    dpkg --compare-versions "$have" "$op" "$version" && return 0
  done
  return 1
}

depends=$(dpkg-deb -f "$deb" Depends)
[[ -n $depends ]] || fail "the package declares no dependencies"
IFS=',' read -ra groups <<<"$depends, $(dpkg-deb -f "$dev" Depends)"
for group in "${groups[@]}"; do
  ok=false
  IFS='|' read -ra alternatives <<<"$group"
  for alternative in "${alternatives[@]}"; do
    alternative=$(echo "$alternative" | xargs)
    satisfiable "$alternative" && ok=true && break
  done
  $ok || fail "dependency not satisfiable here: $group"
done

contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/boardctl ./usr/bin/boardctl4 ./usr/share/bash-completion/completions/boardctl \
  ./usr/share/man/man1/boardctl.1.gz ./usr/share/man/man1/boardctl4.1.gz \
  ./usr/share/man/man5/boardctl-scenario.5.gz ./usr/share/doc/boardctl/copyright \
  ./usr/share/doc/boardctl/changelog.gz ./usr/share/gdb/auto-load/usr/bin/boardctl-gdb.py \
  ./usr/share/gdb/auto-load/usr/bin/boardctl4-gdb.py; do
  grep -q " $path\$" <<<"$contents" || fail "the package lacks $path"
done
contents=$(dpkg-deb -c "$dev")
for path in ./usr/include/platform/kernel.h ./usr/lib/cmake/boardsim/boardsimConfig.cmake \
  ./usr/lib/cmake/boardsim/boardsimConfigVersion.cmake ./usr/lib/cmake/boardsim/BoardsimProgram.cmake \
  ./usr/share/boardsim/gdb/boardctl_gdb.py ./usr/share/doc/boardctl-dev/copyright; do
  grep -q " $path\$" <<<"$contents" || fail "boardctl-dev lacks $path"
done

root=$work/root
dpkg -x "$deb" "$root"
dpkg -x "$dev" "$root"
# In a sanitizer build the stripped programs lose the names that the leak
# suppressions go by; the suite checks leaks on the programs as built.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
for program in boardctl boardctl4; do
  version=$("$root/usr/bin/$program" --version) || fail "$program --version failed"
  [[ $version == "$program "[0-9]* ]] || fail "$program --version says: $version"
done
page=$(zcat "$root/usr/share/man/man1/boardctl.1.gz")
grep -q '^\.SH EXIT STATUS' <<<"$page" || fail "the man page has no exit status"
# Every option --help lists is in the man page.
for option in $("$root/usr/bin/boardctl" --help | grep -oE '^  (-h,)?--[a-z-]+' | sed 's/.*--/--/'); do
  grep -qF -- "\\f[B]$option\\f[R]" <<<"$page" || fail "the man page lacks $option"
done
mkdir "$work/run"
(cd "$work/run" && "$root/usr/bin/boardctl" --scenario "$scenario") >"$work/scenario.log" 2>&1 ||
  { cat "$work/scenario.log"; fail "the unpacked boardctl failed $scenario"; }

# The example, built against the unpacked kit as against the installed one.
if [[ -z $example ]]; then
  echo "no example given: the kit is not built against"
elif cmake -S "$example" -B "$work/example" -DCMAKE_PREFIX_PATH="$root/usr" >"$work/example.log" 2>&1 &&
  cmake --build "$work/example" -j2 >>"$work/example.log" 2>&1; then
  name=$(basename "$example")
  (cd "$work/run" && "$work/example/$name" --scenario "$example"/scenarios/*.yaml) >"$work/example.log" 2>&1 ||
    { cat "$work/example.log"; fail "$name failed its scenarios"; }
else
  cat "$work/example.log"
  fail "the example does not build against boardctl-dev"
fi

if [[ -n $lintian_dev ]]; then
  wait "$lintian_dev" || true
  lintian_dev=
  grep -v '^running with root privileges' "$work/lintian-dev.log" || true
  grep -q '^E: ' "$work/lintian-dev.log" && fail "lintian reports errors in boardctl-dev"
fi

((failures == 0)) && echo "installs and runs: $version"
exit $((failures > 0))
