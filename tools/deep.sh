#!/usr/bin/env bash
# The long runs of the tests whose loops are sized by environment variables: the same tests as the
# test command, with far more cases. Builds like tools/test.sh (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs only the tests that take such a size.
#   KYV_SWEEP_STEPS   steps of every transition's sweep over its time (test command: 1000)
#   KYV_OPTION_CASES  random option lists through the transition factory (test command: 400)
#   KYV_PATH_CASES    random path texts and point lists through the painter (test command: 40)
#   KYV_AUDIO_DRIFT_MINUTES  virtual minutes of the presentation clock following a sound device
#                     whose rate is off (test command: 3)
#   KYV_BIDI_ALL      every line of the bidi character test instead of a sample
#   KYV_DRAWER_END_ROUNDS  draw managers ended while another thread lets go of their video images
#                     (test command: 200)
#   KYV_PACK_EXTRACT_LARGE  the package tool also extracts its entry of over 512 MB (writes
#                     520 MB to the disk; test command: lists it only)
#   KYV_FFAUDIO_MUTATIONS  damaged sound files per kind through the FFmpeg audio source (test
#                     command: 16)
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/cache-env.sh
dir=build/asan
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKYV_SANITIZE=address -DKYV_SHARED_LIBS=ON \
  -DKYV_UNITY_BUILD=ON -DCMAKE_CXX_FLAGS_DEBUG="-Og -g1" -DCMAKE_C_FLAGS_DEBUG="-Og -g1" >/dev/null
cmake --build "$dir" -j "$(nproc)"

# The runtime does not follow the dynamic TLS blocks of libraries the GL driver loads and
# unloads: tracking them through __tls_get_addr leaves stale blocks that crash the leak check
# at exit (seen with several devices made and released in one process).
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_string_checks=1:intercept_tls_get_addr=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export KYV_HEADLESS=1
export KYV_SWEEP_STEPS="${KYV_SWEEP_STEPS:-20000}"
export KYV_OPTION_CASES="${KYV_OPTION_CASES:-200000}"
export KYV_AUDIO_DRIFT_MINUTES="${KYV_AUDIO_DRIFT_MINUTES:-10}"
export KYV_PATH_CASES="${KYV_PATH_CASES:-5000}"
export KYV_BIDI_ALL="${KYV_BIDI_ALL:-1}"
export KYV_DRAWER_END_ROUNDS="${KYV_DRAWER_END_ROUNDS:-5000}"
export KYV_PACK_EXTRACT_LARGE="${KYV_PACK_EXTRACT_LARGE:-1}"
export KYV_FFAUDIO_MUTATIONS="${KYV_FFAUDIO_MUTATIONS:-2000}"
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" --timeout 3600 \
  -R '^(TransitionSweepTest|TransitionOptionsFuzzTest|qxMusicTest|qxRasterizerUtilsTest|winTextElementBidiTest|DrawManager3D3VideoTest|KyvPackToolTest|FFMpegAudioSourceTest)$'
