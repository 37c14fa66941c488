#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Nimbrel needs.
# Idempotent: when everything is present it does not touch apt at all.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git lld
  libsqlite3-dev sqlite3 nlohmann-json3-dev libre2-dev libcurl4-openssl-dev libssl-dev
  libicu-dev libfmt-dev libarchive-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsdl2-dev libimgui-dev libfreetype-dev libfontconfig-dev librsvg2-dev libstb-dev
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  ffmpeg yt-dlp python3 openssl ca-certificates libarchive-tools
  libx11-dev libxcursor-dev xvfb xauth xdotool libgl1-mesa-dri mesa-utils xfonts-base
  fonts-inter fonts-dejavu-core fonts-liberation2 fonts-noto-cjk fontconfig
)
# Only the program itself needs these (the file dialog); tests use stand-ins.
if [ "${1:-}" = "--run" ]; then
  PACKAGES+=(zenity)
fi

# One query for all of them: make test runs this before each build tree.
missing=()
installed=" $(dpkg-query -W -f='${Package}=${Status}\n' "${PACKAGES[@]}" 2>/dev/null |
  sed -n 's/=install ok installed$//p' | tr '\n' ' ' || true)"
for p in "${PACKAGES[@]}"; do
  case "$installed" in
    *" $p "*) ;;
    *) missing+=("$p") ;;
  esac
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
