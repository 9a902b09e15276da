#!/usr/bin/env bash
# What a full-HD video slide costs the processor, against ffplay playing the same clip in a
# window of the same size on the same X server at the same time. A 1920 x 1080 H.264 clip at
# 25 frames a second (ffmpeg's testsrc2) is played by the player as the one slide of a show
# in a 1280 x 720 window and by ffplay in a 1280 x 720 window, both on one private Xvfb server,
# without a window manager and then under openbox. Both processes' time (user and system, all
# their threads) is read from /proc over the same span, so that both see the same load on the
# machine; the lines give each in cores, the ratio of the two, and the player's busiest threads.
#
#   bench/video_cpu_vs_ffplay.sh [BUILD_DIR]     (default build/release: a Release build)
#
# KYV_VCPU_SECONDS sets the span (default 15), KYV_VCPU_ROUNDS the spans per setup (default 2),
# KYV_VCPU_SETUPS the setups ("bare openbox", the default), KYV_VCPU_CLIP an existing clip (a
# minute long at least) to play instead of encoding one (encoding takes a minute or two),
# KYV_VCPU_DISPLAY the display number to start Xvfb on (default: one the server finds free),
# KYV_VCPU_PLAYER another player program than the build's. The machine's load moves both
# figures; the ratio of one span is the comparison.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${1:-build/release}"
player="${KYV_VCPU_PLAYER:-$build/program/kyvplayer}"
demo="$build/tools/kyvdemo"
seconds="${KYV_VCPU_SECONDS:-15}"
rounds="${KYV_VCPU_ROUNDS:-2}"
setups="${KYV_VCPU_SETUPS:-bare openbox}"
for tool in Xvfb xdotool ffmpeg ffplay; do
  command -v "$tool" >/dev/null || { echo "video_cpu: $tool is not installed" >&2; exit 2; }
done
[[ $setups != *openbox* ]] || command -v openbox >/dev/null ||
  { echo "video_cpu: openbox is not installed" >&2; exit 2; }
[[ -x $player && -x $demo ]] || { echo "video_cpu: build kyvplayer and kyvdemo in $build" >&2; exit 2; }
((seconds >= 2 && seconds <= 20)) || { echo "video_cpu: KYV_VCPU_SECONDS is 2 to 20" >&2; exit 2; }
((rounds >= 1 && rounds <= 5)) || { echo "video_cpu: KYV_VCPU_ROUNDS is 1 to 5" >&2; exit 2; }

work="$(mktemp -d)"
pids=()
# Ends a process started here: asked first, then killed when it is still there after 2 s.
end_process() {
  [[ -n $1 ]] || return 0
  kill "$1" 2>/dev/null || return 0
  for _ in $(seq 20); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
stop() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; --i)); do end_process "${pids[i]}"; done
  pids=()
}
trap 'stop; rm -rf "$work"' EXIT

# The show's one slide lasts a minute, and so does the clip made here: the spans end before
# either does (the player's slide would hold the last frame, which costs it nothing).
((rounds * (seconds + 1) <= 40)) ||
  { echo "video_cpu: KYV_VCPU_ROUNDS times KYV_VCPU_SECONDS is at most 40" >&2; exit 2; }
clip="${KYV_VCPU_CLIP:-}"
if [[ -z $clip ]]; then
  clip="$work/clip.mp4"
  ffmpeg -v error -y -f lavfi -i "testsrc2=s=1920x1080:r=25:d=60" -c:v libx264 -pix_fmt yuv420p \
    "$clip"
fi
"$demo" "$work/show" --video "$clip" --slide-ms 60000 >/dev/null
ticks_per_second="$(getconf CLK_TCK)"
# Side by side: the player's window is centred on the screen, ffplay's at its left edge. A
# player whose window is covered may pause its show.
screen=3840x1080x24

# User plus system time in clock ticks of processes or threads, one line each: id, ticks, name
# (fields 14 and 15 of a stat line, counted after the name's closing parenthesis). One awk for
# all, so that a loaded machine does not stretch the span between two readings.
ticks() {
  awk '{ id = $1; name = $0; sub(/^[^(]*\(/, "", name); sub(/\) [^)]*$/, "", name)
         rest = $0; sub(/^.*\) /, "", rest); split(rest, f, " ")
         print id, f[12] + f[13], name }' "$@" 2>/dev/null
}

for setup in $setups; do
  if [[ -n ${KYV_VCPU_DISPLAY:-} ]]; then
    display=":$KYV_VCPU_DISPLAY"
    Xvfb "$display" -screen 0 "$screen" -nolisten tcp 2>/dev/null &
    pids+=($!)
    sleep 1
  else
    exec {fd}>"$work/display"
    Xvfb -displayfd "$fd" -screen 0 "$screen" -nolisten tcp 2>/dev/null &
    pids+=($!)
    exec {fd}>&-
    for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
    display=":$(head -n1 "$work/display")"
  fi
  export DISPLAY="$display"
  if [[ $setup == openbox ]]; then
    openbox >/dev/null 2>&1 &
    pids+=($!)
    sleep 1
  fi
  # ffplay first, and settled before the player starts: the player keeps the focus (a player
  # that loses it to a window shown later may stop playing).
  ffplay -v error -an -x 1280 -y 720 -left 0 -top 180 -window_title ffplay "$clip" \
    >"$work/ffplay.log" 2>&1 &
  ffplay_pid=$!
  pids+=("$ffplay_pid")
  timeout 30 xdotool search --sync --onlyvisible --name '^ffplay$' >/dev/null || true
  sleep 3
  "$player" -filename "$work/show/Project.kyv" >"$work/player.log" 2>&1 &
  player_pid=$!
  pids+=("$player_pid")
  if ! timeout 30 xdotool search --sync --onlyvisible --class kyvplayer >/dev/null ||
    ! kill -0 "$ffplay_pid" 2>/dev/null; then
    echo "video_cpu: no player or ffplay window ($setup)" >&2
    exit 1
  fi
  # Both play and have their decoders running.
  sleep 3
  for round in $(seq "$rounds"); do
    w0="$(date +%s%N)"
    ticks "/proc/$player_pid/stat" "/proc/$ffplay_pid/stat" "/proc/$player_pid"/task/*/stat \
      >"$work/ticks0"
    sleep "$seconds"
    ticks "/proc/$player_pid/stat" "/proc/$ffplay_pid/stat" "/proc/$player_pid"/task/*/stat \
      >"$work/ticks1"
    w1="$(date +%s%N)"
    kill -0 "$player_pid" 2>/dev/null && kill -0 "$ffplay_pid" 2>/dev/null ||
      { echo "video_cpu: the player or ffplay ended early ($setup)" >&2; exit 1; }
    # Lines 1 and 2 are the processes, the rest the player's threads (percent of a core).
    awk -v hz="$ticks_per_second" -v ms="$(((w1 - w0) / 1000000))" -v setup="$setup" \
      -v round="$round" '
      NR == FNR { before[FNR] = $2; thread[$1] = $2; next }
      FNR == 1 { p = $2 - before[1]; next }
      FNR == 2 { f = $2 - before[2]; next }
      { d = $2 - thread[$1]; name = $0; sub(/^[^ ]* [^ ]* /, "", name)
        if (d > 0) used[name " (" $1 ")"] = d }
      END {
        span = ms / 1000 * hz
        printf "%-8s round %d: player %.2f cores, ffplay %.2f cores, ratio %.2f\n", setup, round,
          p / span, f / span, (f > 0 ? p / f : 0)
        line = "         player threads:"
        for (n = 0; n < 8; ++n) {
          best = ""
          for (k in used) if (best == "" || used[k] > used[best]) best = k
          if (best == "") break
          line = line sprintf(" %s %.0f %%,", best, used[best] / span * 100)
          delete used[best]
        }
        sub(/,$/, "", line)
        print line
      }' "$work/ticks0" "$work/ticks1"
  done
  stop
done
