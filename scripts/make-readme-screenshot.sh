#!/usr/bin/env bash
# Makes the README's picture of the library page (docs/library.png): a small
# library of sounds synthesised with ffmpeg and named so that they fall into
# several categories, imported through the program's own request console, and
# photographed by the program's own screenshot mode in a virtual X server.
#
#   scripts/make-readme-screenshot.sh [build folder] [picture]
set -euo pipefail
build="${1:-build}"
picture="${2:-docs/library.png}"
cmake --build "$build" --target nimbrel nimbrel-request >/dev/null
program="$build/app/nimbrel"
console="$build/tests/nimbrel-request"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/sounds"

# name, seconds, ffmpeg expression of one channel in t (seconds)
sound() {
  ffmpeg -v error -y -f lavfi -i "aevalsrc='$3':s=44100:d=$2" -ac 2 -b:a 160k "$work/sounds/$1.mp3"
}
noise="(random(0)*2-1)"
sound "Rain on a tin roof ambience" 8 "0.35*$noise*(0.7+0.3*sin(2*PI*0.4*t))"
sound "Night wind ambience" 10 "0.5*$noise*pow(sin(PI*t/10),2)*(0.6+0.4*sin(2*PI*0.23*t))"
sound "Door knock foley" 2.4 "0.9*sin(2*PI*170*t)*exp(-28*mod(t,0.42))*lt(t,1.3)"
sound "Footsteps on gravel foley" 4 "0.7*$noise*exp(-18*mod(t,0.55))"
sound "Fast whoosh transition" 1.6 "0.8*$noise*pow(sin(PI*t/1.6),3)"
sound "Riser sweep transition" 5 "0.6*sin(2*PI*(80+90*t*t)*t)*t/5"
sound "Cinematic boom impact" 4 "0.95*sin(2*PI*48*t)*exp(-1.4*t)+0.3*$noise*exp(-9*t)"
sound "Tension drone" 9 "0.4*(sin(2*PI*55*t)+0.6*sin(2*PI*82.5*t))*(0.6+0.4*sin(2*PI*0.15*t))"
sound "UI click" 0.5 "0.8*sin(2*PI*2400*t)*exp(-60*t)"
sound "Notification beep" 1.2 "0.6*sin(2*PI*880*t)*lt(mod(t,0.3),0.12)"
sound "Piano chord" 4 "0.3*(sin(2*PI*261.6*t)+sin(2*PI*329.6*t)+sin(2*PI*392*t))*exp(-1.1*t)"
sound "Synth arpeggio" 3.2 "0.5*sin(2*PI*(220*pow(2,floor(mod(t*8,4))/4))*t)*exp(-6*mod(t,0.125))"
sound "Glass break realistic" 2 "0.9*$noise*exp(-5*t)*(0.5+0.5*sin(2*PI*3100*t))"
sound "Car engine idle" 6 "0.5*sin(2*PI*32*t)*(0.7+0.3*sin(2*PI*11*t))+0.1*$noise"
sound "Crowd laugh vocal" 3 "0.6*$noise*(0.5+0.5*sin(2*PI*5*t))*pow(sin(PI*t/3),2)"

home="$work/home"
mkdir -p "$home"
paths=""
for f in "$work"/sounds/*.mp3; do paths="$paths${paths:+,}\"$f\""; done
answer="$(echo "{\"method\": \"POST\", \"path\": \"/api/import/paths\", \"body\": {\"paths\": [$paths]}}" |
  NIMBREL_HOME="$home" "$console")"
case "$answer" in
  '{"status":200'*|'{"status": 200'*) ;;
  *) echo "The import failed: $answer" >&2; exit 1 ;;
esac

mkdir -p "$(dirname "$picture")"
NIMBREL_HOME="$home" NB_SCREENSHOT="$(realpath -m "$picture")" SDL_AUDIODRIVER=dummy \
  timeout 120 xvfb-run -a -s "-screen 0 1400x900x24" "$program"
echo "Wrote $picture"
