#!/usr/bin/env bash
# Runs the libFuzzer targets: tools/fuzz.sh [SECONDS] [TARGET...]
#
# Every named target (every target when none is named) runs SECONDS (60 when not given), from
# its kept inputs (tests/fuzz/<target>/), the public conformance files of its format and what
# earlier runs found. New inputs and findings go to a folder outside the repository:
# $KYV_FUZZ_DIR (default ../kyv-fuzz beside the repository), <target>/corpus and
# <target>/findings. Prints per target the executions, the coverage and the findings of this
# run, appends them to <target>/history, and exits non-zero when any target found something.
#
# Limits no real file reaches: 2 GiB for one allocation, 3 GiB resident (the sanitizers' shadow
# and quarantine included) and 30 s per input; a reader that goes past them is a finding like a
# crash. The largest picture the decoders accept, 2^28 pixels, needs about 1.4 GiB with its mip
# levels and takes about 8 s in this instrumented build on an idle machine. KYV_FUZZ_JOBS targets run at once (default 1), each at nice 10.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

seconds=60
if [[ "${1:-}" =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi
out="${KYV_FUZZ_DIR:-$(dirname "$root")/kyv-fuzz}"
jobs="${KYV_FUZZ_JOBS:-1}"
build=build/fuzz
mkdir -p "$out"
testdata="${KYV_TESTDATA_DIR:-$root/../shared/testdata}"

command -v clang++ >/dev/null || tools/setup.sh
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKYV_FUZZ=ON -DKYV_BUILD_TESTS=OFF -DKYV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for exe in "$build"/fuzz/fuzz_*; do targets+=("${exe##*/fuzz_}"); done
fi
for t in "${targets[@]}"; do
  [ -x "$build/fuzz/fuzz_$t" ] || { echo "fuzz: no target $t" >&2; exit 2; }
done

# The dictionary and the conformance folder of a target's format.
format_of() {
  case "$1" in
    gif*) echo gif ;;
    jpeg* | exif | iptc) echo jpeg ;;
    dibrle) echo bmp ;;
    *) echo "$1" ;;
  esac
}

run_one() {
  local t=$1 format dir log stamp
  format=$(format_of "$t")
  dir="$out/$t"
  mkdir -p "$dir/corpus" "$dir/findings" "$dir/seeds"
  cp -n tests/fuzz/"$t"/* "$dir/seeds/" 2>/dev/null || true
  if [ -d "$testdata/$format" ] && [ "$t" != dibrle ]; then
    find "$testdata/$format" -type f -size -1000k ! -name '*.md' ! -name 'LICENSE' \
      -exec cp -n {} "$dir/seeds/" \; 2>/dev/null || true
  fi
  local dict=()
  [ -f "fuzz/dict/$format.dict" ] && dict=(-dict="fuzz/dict/$format.dict")
  log="$dir/last.log"
  stamp="$dir/.started"
  touch "$stamp"
  ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:allocator_may_return_null=0" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" KYV_HEADLESS=1 \
    nice -n 10 "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -rss_limit_mb=3072 \
    -malloc_limit_mb=2048 -timeout=30 -print_final_stats=1 -artifact_prefix="$dir/findings/" \
    "${dict[@]}" "$dir/corpus" "$dir/seeds" >"$log" 2>&1 || true
  local execs cov ft found
  execs=$(awk '/stat::number_of_executed_units/ {print $2}' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | awk '{print $2}')
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | awk '{print $2}')
  found=$(find "$dir/findings" -type f -newer "$stamp" ! -name 'slow-unit-*' | wc -l)
  printf '%s %s %s %s %s %s\n' "$(date -u +%FT%TZ)" "$seconds" "${execs:-0}" "${cov:-0}" \
    "${ft:-0}" "$found" >>"$dir/history"
  printf '%-14s %12s %8s %8s %8s\n' "$t" "${execs:-0}" "${cov:-0}" "${ft:-0}" "$found"
  if [ "$found" -gt 0 ]; then
    find "$dir/findings" -type f -newer "$stamp" ! -name 'slow-unit-*' -printf '  finding: %p\n'
    grep -m1 -E 'ERROR|SUMMARY|runtime error|terminate called|deadly signal|out-of-memory|timeout' \
      "$log" | sed 's/^/  /' || true
  fi
}
export -f run_one format_of
export out build testdata seconds

printf '%-14s %12s %8s %8s %8s\n' target executions coverage features findings
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one {}' | tee "$out/.summary"
! awk 'NR > 0 && $5 > 0 {bad = 1} END {exit !bad}' "$out/.summary"
