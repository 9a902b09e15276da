#!/usr/bin/env bash
# Sets up the machine, builds KYV Player and plays the demo show.
# KYV_HEADLESS=1 plays without a window; KYV_DEMO_FRAMES and KYV_DEMO_SHOTS size that run.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/cache-env.sh
tools/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKYV_BUILD_TESTS=OFF -DKYV_BUILD_BENCH=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target kyvplayer kyvdemo kyvpack kyvcheck
build/release/tools/kyvcheck

# The demo show: three slides of generated pictures with a title each, a dissolve between them
# and a tune written by the demo writer, once as a project folder and once as a package.
out=build/demo
rm -rf "$out/show" "$out/pack" "$out/frames"
mkdir -p "$out"
music=()
if command -v sox >/dev/null 2>&1 && command -v lame >/dev/null 2>&1; then
  # A tune made with sox and encoded with lame: the player's MP3 road.
  sox -q -n -r 44100 -c 2 -b 16 "$out/tune.wav" synth 12 sine 262 sine 330 fade 0.5 12 1 vol 0.3 \
    && lame --quiet -b 128 "$out/tune.wav" "$out/tune.mp3" && music=(--music "$out/tune.mp3")
fi
build/release/tools/kyvdemo "$out/show" "${music[@]}"
build/release/tools/kyvdemo "$out/pack" --relative "${music[@]}" >/dev/null
build/release/tools/kyvpack pack "$out/pack" "$out/demo.kyvav" >/dev/null
package="$(pwd)/$out/demo.kyvav"

# In a window when there is a display: the show closes itself at its end, or on Esc. Headless
# the player draws the whole show (at most KYV_DEMO_FRAMES frames), writes the frames at
# KYV_DEMO_SHOTS (play positions in ms) as PNG into build/demo/frames, plays the music to the
# null sound device and prints a summary.
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ "${KYV_HEADLESS:-}" != 1 ]; then
  build/release/program/kyvplayer "$package"
else
  KYV_HEADLESS=1 KYV_DEMO_FRAMES="${KYV_DEMO_FRAMES:-2000}" KYV_DEMO_SHOTS="${KYV_DEMO_SHOTS:-1000,4500,9000}" \
    KYV_DEMO_OUT="$out/frames" build/release/program/kyvplayer "$package"
fi
