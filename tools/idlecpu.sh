#!/usr/bin/env bash
# What the player costs the processor while nothing on screen moves. The demo show with slides
# of 30 s is played in a window on a private Xvfb server at each screen size; the player's
# process time (user and system, all its threads) is read from /proc over a span of a still
# slide, then Space pauses the show and the same span is read again. One line per size and
# state, in percent of one core.
#
#   tools/idlecpu.sh [BUILD_DIR]      (default build/release: measure a Release build)
#
# KYV_IDLE_SECONDS sets each span (default 12), KYV_IDLE_SIZES the screen sizes (default
# "1280x720 1920x1080"), KYV_IDLE_DISPLAY the display number to start Xvfb on (default: one the
# server finds free).
set -euo pipefail
cd "$(dirname "$0")/.."

build="${1:-build/release}"
player="$build/program/kyvplayer"
demo="$build/tools/kyvdemo"
seconds="${KYV_IDLE_SECONDS:-12}"
sizes="${KYV_IDLE_SIZES:-1280x720 1920x1080}"
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "idlecpu: $tool is not installed" >&2; exit 2; }
done
[[ -x $player && -x $demo ]] || { echo "idlecpu: build kyvplayer and kyvdemo in $build" >&2; exit 2; }
# A still slide must outlast the start, the settling and one span.
((seconds >= 1 && seconds <= 20)) || { echo "idlecpu: KYV_IDLE_SECONDS is 1 to 20" >&2; exit 2; }

work="$(mktemp -d)"
xvfb_pid=""
player_pid=""
# Ends a process started here: asked first, then killed when it is still there after 2 s.
end_process() {
  [[ -n $1 ]] || return 0
  kill "$1" 2>/dev/null || return 0
  for _ in $(seq 20); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
stop() {
  end_process "$player_pid"
  end_process "$xvfb_pid"
  player_pid=""
  xvfb_pid=""
}
trap 'stop; rm -rf "$work"' EXIT

"$demo" "$work/show" --slide-ms 30000 >/dev/null
ticks_per_second="$(getconf CLK_TCK)"

# User plus system time of the process in clock ticks (fields 14 and 15 of its stat line; the
# command name before them is skipped by its closing parenthesis).
process_ticks() {
  local stat
  stat="$(cat "/proc/$1/stat")"
  stat="${stat##*) }"
  awk '{print $12 + $13}' <<<"$stat"
}

# Percent of one core that process $1 took over the next $seconds.
measure() {
  local t0 t1 w0 w1
  t0="$(process_ticks "$1")"
  w0="$(date +%s%N)"
  sleep "$seconds"
  t1="$(process_ticks "$1")"
  w1="$(date +%s%N)"
  awk -v t="$((t1 - t0))" -v hz="$ticks_per_second" -v ns="$((w1 - w0))" \
    'BEGIN {printf "%.1f", t / hz / (ns / 1e9) * 100}'
}

for size in $sizes; do
  if [[ -n ${KYV_IDLE_DISPLAY:-} ]]; then
    display=":$KYV_IDLE_DISPLAY"
    Xvfb "$display" -screen 0 "${size}x24" -nolisten tcp 2>/dev/null &
    xvfb_pid=$!
    sleep 1
  else
    exec {fd}>"$work/display"
    Xvfb -displayfd "$fd" -screen 0 "${size}x24" -nolisten tcp 2>/dev/null &
    xvfb_pid=$!
    exec {fd}>&-
    for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
    display=":$(head -n1 "$work/display")"
  fi
  export DISPLAY="$display"
  "$player" -filename "$work/show/Project.kyv" >"$work/player.log" 2>&1 &
  player_pid=$!
  if ! timeout 30 xdotool search --sync --onlyvisible --class kyvplayer >/dev/null; then
    echo "idlecpu: no player window at $size" >&2
    exit 1
  fi
  # The first slide is on screen and its pictures are on the device.
  sleep 3
  still="$(measure "$player_pid")"
  xdotool key space
  sleep 2
  paused="$(measure "$player_pid")"
  echo "$size still slide: $still % of a core"
  echo "$size paused show: $paused % of a core"
  stop
done
