#!/usr/bin/env bash
# Sets up the machine, builds KYV Player and plays the demo show.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKYV_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
echo "KYV Player cannot play shows yet: the player application is still being built."
echo "What exists today is the foundation library; its self-check follows."
build/release/tools/kyvcheck
