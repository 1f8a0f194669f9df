#!/usr/bin/env bash
# Long fuzzing, outside CI: every fuzz target for N minutes, all in parallel
# (one job per target), on top of its saved corpus. Reports per target the
# executions, libFuzzer's coverage, the inputs found and any crash, leak,
# time-out or sanitizer report, then the line coverage of core/, models/ and coders/
# that the final corpus reaches (clang source coverage, when llvm-cov is
# there).
#
#   fuzz/long_run.sh [-m MINUTES] [-s] [TARGET...]
#     -m MINUTES  per target (default 10)
#     -s          merge the new inputs that add coverage into fuzz/corpus/
#     TARGET      e.g. rc32_decode (default: every target built)
#
# Work lands in fuzz/out/ (ignored by git): out/<target>/{new,artifacts,log}.
# Any artifact makes the exit status 1; turn each into a reproducer in
# fuzz/repro/<target>/ with its fix.
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=10
save=0
while getopts "m:s" o; do
  case $o in
    m) minutes=$OPTARG ;;
    s) save=1 ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))

out=fuzz/out
build=$out/build
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DRANGEKIT_FUZZ=ON -DRANGEKIT_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for b in "$build"/fuzz/fuzz_*; do targets+=("${b##*/fuzz_}"); done
fi

echo "fuzzing ${#targets[@]} targets for $minutes min each, in parallel"
for t in "${targets[@]}"; do
  d=$out/$t
  rm -rf "$d"
  mkdir -p "$d/new" "$d/artifacts"
  corpus=()
  [ -d fuzz/corpus/$t ] && corpus+=(fuzz/corpus/$t)
  [ -d fuzz/repro/$t ] && corpus+=(fuzz/repro/$t)
  "$build/fuzz/fuzz_$t" -max_total_time=$((minutes * 60)) -timeout=10 -max_len=4096 \
    -print_final_stats=1 -artifact_prefix="$d/artifacts/" "$d/new" "${corpus[@]}" >"$d/log" 2>&1 &
done
status=0
wait || true

printf '\n%-22s %12s %8s %8s %8s %8s %s\n' target executions exec/s cov ft new artifacts
for t in "${targets[@]}"; do
  d=$out/$t
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$d/log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$d/log" | tail -1)
  total=$(sed -n 's/.*(\([0-9]*\) inline 8-bit counters).*/\1/p' "$d/log" | head -1)
  last=$(grep -E '^#[0-9]+' "$d/log" | tail -1)
  cov=$(sed -n 's/.* cov: \([0-9]*\) .*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\) .*/\1/p' <<<"$last")
  found=$(find "$d/new" -type f | wc -l)
  arts=$(find "$d/artifacts" -type f | wc -l)
  printf '%-22s %12s %8s %8s %8s %8s %s\n' "$t" "${execs:-?}" "${rate:-?}" "${cov:-?}/${total:-?}" "${ft:-?}" "$found" "$arts"
  if [ "$arts" -ne 0 ] || grep -qE 'ERROR: (libFuzzer|AddressSanitizer|LeakSanitizer)|runtime error|==ERROR' "$d/log"; then
    status=1
    find "$d/artifacts" -type f -printf '  %p\n'
  fi
done

if [ $save -eq 1 ]; then
  for t in "${targets[@]}"; do
    mkdir -p fuzz/corpus/$t
    "$build/fuzz/fuzz_$t" -merge=1 -max_len=4096 fuzz/corpus/$t "$out/$t/new" >"$out/$t/merge.log" 2>&1
  done
  echo "merged into fuzz/corpus/: $(git status --short fuzz/corpus | wc -l) new files"
fi

# Line coverage of the driver, model and coders that the corpus reaches.
cov_tools=()
for v in "" -14; do
  if command -v llvm-profdata$v >/dev/null && command -v llvm-cov$v >/dev/null; then
    cov_tools=(llvm-profdata$v llvm-cov$v)
    break
  fi
done
if [ ${#cov_tools[@]} -eq 2 ]; then
  cb=$out/cov-build
  cmake -S . -B "$cb" -DCMAKE_CXX_COMPILER=clang++ -DRANGEKIT_TESTS=ON \
    -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" >/dev/null
  echo
  echo "line coverage of core/, models/ and coders/ by the saved and new inputs:"
  for t in "${targets[@]}"; do
    cmake --build "$cb" --target replay_$t -j"$(nproc)" >/dev/null
    dirs=("$out/$t/new")
    [ -d fuzz/corpus/$t ] && dirs+=(fuzz/corpus/$t)
    [ -d fuzz/repro/$t ] && dirs+=(fuzz/repro/$t)
    LLVM_PROFILE_FILE="$out/$t/replay.profraw" "$cb/fuzz/replay_$t" "${dirs[@]}" >/dev/null 2>&1 || status=1
    "${cov_tools[0]}" merge -o "$out/$t/replay.profdata" "$out/$t/replay.profraw"
    "${cov_tools[1]}" report "$cb/fuzz/replay_$t" -instr-profile="$out/$t/replay.profdata" \
      "$PWD/core" "$PWD/models" "$PWD/coders" | awk -v t="$t" 'NR > 2 && $1 != "" && $1 !~ /^-/ {
        printf "  %-22s %-36s lines %s\n", t, $1, $10 }'
  done
fi
exit $status
