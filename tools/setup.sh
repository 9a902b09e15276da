#!/usr/bin/env bash
# Installs every Debian package that building, testing and running KYV Player needs.
# Idempotent: when everything is installed it checks and says nothing.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build ccache lld pkg-config clang-format git
  # the fuzz build (tools/fuzz.sh): clang and its libFuzzer and sanitizer runtimes
  clang libclang-rt-dev
  # test and benchmark frameworks
  libgtest-dev libgmock-dev libbenchmark-dev
  # libraries the system is built on
  zlib1g-dev liblcms2-dev libjpeg62-turbo-dev libminizip-dev libmpg123-dev
  libsdl2-dev libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri
  libfreetype-dev libfontconfig-dev libharfbuzz-dev libfribidi-dev
  # fonts the text tests pin fontconfig to: metric-compatible Latin faces, a wide-coverage
  # face and a CJK face
  fonts-liberation2 fonts-dejavu-core fonts-wqy-zenhei
  # faces for the scripts the font fallback names stand for (Indic, Thai, Lao, Ethiopic)
  fonts-lohit-deva fonts-lohit-beng-bengali fonts-lohit-guru fonts-lohit-gujr fonts-lohit-taml
  fonts-lohit-telu fonts-lohit-knda fonts-lohit-mlym fonts-tlwg-garuda-ttf fonts-lao
  fonts-sil-abyssinica
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libswscale-dev
  # data and reference tools used by tests and generators
  unicode-data python3 python3-pil libharfbuzz-bin libfribidi-bin
  libjpeg-turbo-progs liblcms2-utils libimage-exiftool-perl icoutils imagemagick file giflib-tools libgif-dev libpng-dev
  xvfb x11-apps x11-utils xdotool x11-xserver-utils
  # a window manager, to see full screen and windows go through one
  openbox
  # audio reference tools: tones and mixes, MP3 encoding, reference MP3 decoding
  sox lame mpg123
  # video reference tools: test clips and still pictures (TIFF, WebP) made at test time
  ffmpeg webp
  # the X clipboard and the desktop portal: their development files, and the reference tools
  libxfixes-dev libdbus-1-dev dbus xclip
  # texts the INI and JSON tests read
  desktop-file-utils systemd iso-codes
  # what the player starts and reads at run time: the opener of a show's web links and
  # documents, and the type database that tells a document which only shows content
  xdg-utils shared-mime-info
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || { echo "setup: need root (or sudo) to install: ${missing[*]}" >&2; exit 1; }
  sudo="sudo"
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
