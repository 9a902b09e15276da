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
# Line tables are all the sanitizers' stacks need; full debug information doubles the objects
# and the link time.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKYV_SANITIZE="$sanitize" -DKYV_SHARED_LIBS=ON \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" >/dev/null
cmake --build "$dir" -j "$jobs"

# The runtime does not follow the dynamic TLS blocks of libraries the GL driver loads and
# unloads: tracking them through __tls_get_addr leaves stale blocks that crash the leak check
# at exit (seen with several devices made and released in one process).
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_string_checks=1:intercept_tls_get_addr=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tools/tsan.supp"
export KYV_HEADLESS=1
ctest --test-dir "$dir" --output-on-failure -j "$jobs" "${filter[@]}"
