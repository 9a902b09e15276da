#!/usr/bin/env bash
# The long audio runs the test command keeps short: ten minutes of the presentation clock
# following a sound device whose rate is off (virtual clock; about a minute of real time).
# Expects the build of tools/test.sh (build/asan).
set -euo pipefail
cd "$(dirname "$0")/.."
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export KYV_HEADLESS=1
export KYV_AUDIO_DRIFT_MINUTES="${KYV_AUDIO_DRIFT_MINUTES:-10}"
build/asan/tests/test_qxMusicTest --gtest_filter='MusicTest.ClockFollowsTheDeviceRate'
