#!/usr/bin/env bash
# Builds every fuzz target (clang, libFuzzer) and runs each one, for a time or
# a number of executions, and reports executions and findings per target.
#
#   scripts/fuzz.sh [SECONDS | --seconds S | --runs N] [TARGET...]
#
# SECONDS defaults to 10 per target; --runs N runs each target for N
# executions instead. TARGET is a name such as manifest_fuzz (default: all).
# Each target starts from the seeds in fuzz/corpus/TARGET (kept small in the
# repository: any finding is added there, so it is tried on every run from
# then on) and from what earlier runs on this machine found, in
# build/fuzz/corpus/TARGET. Findings are written to build/fuzz/findings/TARGET/.
# Exit status 1 when any target found something.
set -euo pipefail
cd "$(dirname "$0")/.."

limit=(-max_total_time=10)
targets=()
while (($#)); do
  case "$1" in
    --seconds) limit=(-max_total_time="$2"); shift 2 ;;
    --runs) limit=(-runs="$2"); shift 2 ;;
    [0-9]*) limit=(-max_total_time="$1"); shift ;;
    *) targets+=("$1"); shift ;;
  esac
done

# A smaller quarantine than AddressSanitizer's 256 MiB keeps the freed memory
# warm, which doubles the speed of the targets that allocate per input; the
# object files of the unpacker's target go to memory when the machine has it.
export ASAN_OPTIONS="${ASAN_OPTIONS:-quarantine_size_mb=16:malloc_context_size=5}"
if [[ -d /dev/shm && -w /dev/shm ]]; then export TMPDIR=/dev/shm; fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
if ((${#targets[@]} == 0)); then
  for target in build/fuzz/fuzz/*_fuzz; do targets+=("$(basename "$target")"); done
fi

total_runs=0
total_findings=0
for name in "${targets[@]}"; do
  program="build/fuzz/fuzz/$name"
  [[ -x "$program" ]] || { echo "fuzz.sh: no fuzz target named $name" >&2; exit 2; }
  corpus="build/fuzz/corpus/$name"
  findings="build/fuzz/findings/$name"
  seeds="fuzz/corpus/$name"
  mkdir -p "$corpus" "$findings" "$seeds"
  before=$(find "$findings" -type f | wc -l)
  log="build/fuzz/$name.log"
  started=$(date +%s)
  status=0
  # A single input that takes 10 s or 2 GiB is a finding too.
  "$program" "${limit[@]}" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$corpus" "$seeds" >"$log" 2>&1 || status=$?
  seconds=$(($(date +%s) - started))
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  runs=${runs:-0}
  found=$(($(find "$findings" -type f | wc -l) - before))
  if ((status != 0 && found == 0)); then found=1; fi
  total_runs=$((total_runs + runs))
  total_findings=$((total_findings + found))
  echo "fuzz $name: $runs executions in $seconds s, $found findings"
  if ((found > 0)); then
    grep -m 3 -E "ERROR|SUMMARY|deadly signal|Test unit written" "$log" | sed 's/^/    /' || true
  fi
done
echo "campaign fuzz: ${#targets[@]} targets, $total_runs executions, $total_findings findings"
((total_findings == 0))
