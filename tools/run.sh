#!/usr/bin/env bash
# Sets up the machine, builds KYV Player and plays the demo show.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/cache-env.sh
tools/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKYV_BUILD_TESTS=OFF -DKYV_BUILD_BENCH=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
echo "KYV Player cannot play shows yet: the player application is still being built."
echo "What exists today are its libraries: a self-check, a picture decode, a text, a transition and a sound follow."
build/release/tools/kyvcheck
# The image library at work: decode a picture of the conformance set when it is at hand.
demo="../shared/testdata/jpeg/testorig.jpg"
if [ -f "$demo" ]; then
  build/release/tools/kyvimage "$demo"
fi

# The text, transition and sound libraries at work; pictures go to build/demo.
out=build/demo
mkdir -p "$out"
build/release/tools/kyvtext --font Arial --size 36 "$out/text.png" "KYV Player" "Hello, 世界" \
  && echo "text: $out/text.png"
build/release/tools/kyvtransition 5 --flags 0 --size 320x180 --frames 6 --out "$out/transition.png" \
  && echo "transition strip: $out/transition.png"
# The show document at work: a one-slide show whose picture flies in and turns; the tool prints
# what each object would draw at a few times and writes a generated mask picture.
show="$out/show"
mkdir -p "$show"
cp "$out/text.png" "$show/title.png" 2>/dev/null || true
cat > "$show/Project.kyv" <<'KYV'
[Main]
minorversion=34
opt_scr_width=1920
opt_scr_height=1080

[Times]
opt_slidescount=1
opt_synchpos1=4000

[Slide1]
object Container:Root
  object Title:Image
    GUID={6B1F0C2E-1D3A-4C5B-9E7F-000000000001}
    ImageName=title.png
    object Key0:KeyPoint
      Time=0
      Position=-100,0
      Opacity=0
    end
    object Key1:KeyPoint
      Time=2000
      Position=0,0
      Opacity=100
      Angle=15
    end
  end
end
KYV
build/release/tools/kyvshow "$show" --time 0 --time 1000 --time 3000 \
  && build/release/tools/kyvshow "$show" --key "PresetedMask:320:180:0:40:20" "$out/mask.png" \
  && echo "show objects evaluated; generated mask: $out/mask.png"
if command -v sox >/dev/null 2>&1; then
  sox -q -n -r 44100 -c 2 -b 16 "$out/tone.wav" synth 1 sine 440 vol 0.3
  device=null
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ "${KYV_HEADLESS:-}" != 1 ]; then device=sdl; fi
  build/release/tools/kyvplay --device "$device" "$out/tone.wav" && echo "played a tone ($device device)"
fi
