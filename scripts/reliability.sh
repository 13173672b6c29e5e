#!/usr/bin/env bash
# Runs the reliability campaigns for long and prints what they tried and what
# they found (CI runs the same campaigns for a few rounds only).
#
#   scripts/reliability.sh [CAMPAIGN...] [--rounds N] [--fuzz-runs N | --fuzz-seconds S]
#                          [--native-only | --windows-only]
#
# CAMPAIGN is one or more of crash (the launcher killed at random moments,
# 200 rounds per build), race (4 launchers on one root, 50 rounds per build),
# safety (a person's files around and inside a root through random commands,
# 100 rounds of 3 to 6 commands per build), faults (every fault of the test
# web site against the update road, on both builds) and fuzz (every fuzz
# target, 10 million executions each); all five when none is named. --rounds
# replaces the crash, race and safety rounds. A failing round prints its
# seed: VARNEL_CAMPAIGN_SEED=... replays it.
#
# Logs go to build/reliability/; the figures, one line per campaign and
# build, are printed at the end and kept in build/reliability/summary.txt.
set -euo pipefail
cd "$(dirname "$0")/.."

campaigns=()
rounds=""
fuzz_limit=(--runs 10000000)
builds=(native windows)
while (($#)); do
  case "$1" in
    crash | race | safety | faults | fuzz) campaigns+=("$1"); shift ;;
    --rounds) rounds="$2"; shift 2 ;;
    --fuzz-runs) fuzz_limit=(--runs "$2"); shift 2 ;;
    --fuzz-seconds) fuzz_limit=(--seconds "$2"); shift 2 ;;
    --native-only) builds=(native); shift ;;
    --windows-only) builds=(windows); shift ;;
    *) echo "reliability.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
((${#campaigns[@]})) || campaigns=(crash race safety faults fuzz)

# Each campaign's tests and its rounds when --rounds is not given.
declare -A filter=([crash]='CrashCampaign.*' [race]='RaceCampaign.*' [safety]='SafetyCampaign.*'
                   [faults]='FaultMatrix*.*')
declare -A long_rounds=([crash]=200 [race]=50 [safety]=100 [faults]=1)

./scripts/setup.sh
out=build/reliability
mkdir -p "$out"
: >"$out/summary.txt"
failed=0

run_build() {
  local build=$1 preset program
  if [[ $build == native ]]; then
    preset=native-debug
    program=(build/native-debug/tests/campaign/campaign_tests)
  else
    preset=windows
    program=(wine build/windows/tests/campaign/campaign_tests.exe)
  fi
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target campaign_tests
  python3 tools/testsite/testsite.py start --dir "build/$preset/testsite"
  for campaign in "${campaigns[@]}"; do
    [[ $campaign == fuzz ]] && continue
    local log="$out/$campaign-$build.log" began=$SECONDS status=0
    echo "== $campaign, $build build"
    VARNEL_CAMPAIGN_ROUNDS="${rounds:-${long_rounds[$campaign]}}" \
      "${program[@]}" --gtest_filter="${filter[$campaign]}" >"$log" 2>&1 || status=$?
    grep '^campaign ' "$log" | sed "s/\$/ ($build build, $((SECONDS - began)) s)/" | tee -a "$out/summary.txt"
    if ((status != 0)); then
      failed=1
      echo "   FAILED: see $log" | tee -a "$out/summary.txt"
    fi
  done
  python3 tools/testsite/testsite.py stop --dir "build/$preset/testsite"
}

for build in "${builds[@]}"; do
  if [[ " ${campaigns[*]} " == *" fuzz "* && ${#campaigns[@]} == 1 ]]; then break; fi
  if [[ $build == windows ]]; then
    source scripts/wine-env.sh
    start_virtual_display
    wine_start
  fi
  run_build "$build"
done

if [[ " ${campaigns[*]} " == *" fuzz "* ]]; then
  echo "== fuzz"
  status=0
  ./scripts/fuzz.sh "${fuzz_limit[@]}" | tee "$out/fuzz.log" || status=$?
  grep '^campaign ' "$out/fuzz.log" >>"$out/summary.txt" || true
  ((status == 0)) || failed=1
fi

echo "== figures"
cat "$out/summary.txt"
exit "$failed"
