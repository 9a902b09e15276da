#!/usr/bin/env bash
# Sets up the machine, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs every test. `tools/test.sh tsan` builds with ThreadSanitizer and runs the core, ui,
# device3d, compositor, show and player tests (the threaded ones).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh

mode="${1:-asan}"
case "$mode" in
  asan) dir=build/asan; sanitize=address; filter=() ;;
  tsan) dir=build/tsan; sanitize=thread; filter=(-L "^(core|ui|device3d|compositor|show|player)$") ;;
  *) echo "usage: tools/test.sh [asan|tsan]" >&2; exit 2 ;;
esac

# Includes that cross the layers fail here, before anything is built.
python3 tools/layering.py

source tools/cache-env.sh

jobs=$(nproc)
# Each test process takes up to about 0.8 GB under the sanitizers and a compile up to about 1.5 GB;
# on a machine with many cores and little memory the jobs are capped by what memory allows (the
# smaller of the free memory and the control group's limit), so a test never fails to start for
# want of memory.
memory_mb() {
  local avail limit
  avail=$(awk '/^MemAvailable:/ {print int($2 / 1024)}' /proc/meminfo)
  # The process's own control group (version 2, then the memory controller of version 1), then
  # the roots, as a container shows them.
  local own1 own2
  own2=$(awk -F: '$1 == "0" {print $3}' /proc/self/cgroup 2>/dev/null)
  own1=$(awk -F: '$2 ~ /(^|,)memory(,|$)/ {print $3}' /proc/self/cgroup 2>/dev/null)
  for file in "/sys/fs/cgroup${own2}/memory.max" "/sys/fs/cgroup/memory${own1}/memory.limit_in_bytes" \
    /sys/fs/cgroup/memory.max /sys/fs/cgroup/memory/memory.limit_in_bytes; do
    if [[ -r $file ]] && limit=$(cat "$file") && [[ $limit =~ ^[0-9]{1,15}$ ]]; then
      ((limit / 1048576 < avail)) && avail=$((limit / 1048576))
    fi
  done
  echo "$avail"
}
capped_jobs() { # $1: megabytes one job may take
  local by_memory=$(($(memory_mb) / $1))
  ((by_memory < 1)) && by_memory=1
  echo "$((by_memory < jobs ? by_memory : jobs))"
}
# Line tables are all the sanitizers' stacks need; full debug information doubles the objects
# and the link time. The code is optimised only as far as debugging allows (-Og): the
# instrumented libraries compile in a half to three quarters of the time they take at -O1, and
# compiling them is the largest share of the test command on a small machine. The libraries are
# compiled in unity batches (KYV_UNITY_BUILD): a batch parses the shared headers and generates
# the instrumented code of their inline functions once for all its sources, which takes the
# libraries' compile time down to under half.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKYV_SANITIZE="$sanitize" -DKYV_SHARED_LIBS=ON \
  -DKYV_UNITY_BUILD=ON -DCMAKE_CXX_FLAGS_DEBUG="-Og -g1" -DCMAKE_C_FLAGS_DEBUG="-Og -g1" >/dev/null
cmake --build "$dir" -j "$(capped_jobs 1536)"
# An executable laid out so that the loader may refuse to start it fails here, named, rather
# than as a test that never starts.
python3 tools/check-relro.py "$dir"

# The runtime does not follow the dynamic TLS blocks of libraries the GL driver loads and
# unloads: tracking them through __tls_get_addr leaves stale blocks that crash the leak check
# at exit (seen with several devices made and released in one process).
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_string_checks=1:intercept_tls_get_addr=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tools/tsan.supp"
export KYV_HEADLESS=1
test_jobs=$(capped_jobs 1024)
echo "running the tests in $test_jobs jobs ($(memory_mb) MB free, $jobs cores)"
ctest --test-dir "$dir" --output-on-failure -j "$test_jobs" "${filter[@]}"
