#!/usr/bin/env bash
# Sets up the machine, builds KYV Player and plays the demo show.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKYV_BUILD_TESTS=OFF -DKYV_BUILD_BENCH=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
echo "KYV Player cannot play shows yet: the player application is still being built."
echo "What exists today are the foundation and image libraries: a self-check and a picture decode follow."
build/release/tools/kyvcheck
# The image library at work: decode a picture of the conformance set when it is at hand.
demo="../shared/testdata/jpeg/testorig.jpg"
if [ -f "$demo" ]; then
  build/release/tools/kyvimage "$demo"
fi
