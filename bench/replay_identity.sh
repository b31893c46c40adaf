#!/bin/bash
# Byte-for-byte comparison of two builds' files: a night recorded by the
# reference build on the simulated station (VELNARD_SAVE_AUDIO), and an hour
# made by sox (noise with a 1000 Hz tone), are replayed by both builds, which
# must write the same record files, power log and page PNG to the byte.
#
#   bench/replay_identity.sh REFERENCE_BINARY [BINARY] [MINUTES]
#
# Three replays: the saved night (210 channels, drift, channel shift, decay,
# notch, records with carrier maps, power log); the hour at the defaults with
# REPEAT; the hour with odd settings (SAMPLES 3000, so a padded last chunk,
# AVERAGE 3, LOGARITHMIC, a decay and two notches) and every file switched on.
set -euo pipefail
reference=$(realpath "$1")
binary=$(realpath "${2:-build/velnard}")
minutes=${3:-60}
night_inputs=$(cd "$(dirname "$0")/../tests/golden/saved-night" && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
export TZ=UTC

# The saved night of the tests (tests/golden/saved-night): its settings and station.
mkdir night
cp "$night_inputs/VELNARD.CFG" night/
(cd night && set -a && source "$night_inputs/night.env" && set +a &&
  VELNARD_SCREEN=none VELNARD_SAVE_AUDIO=night.wav "$reference" < /dev/null > /dev/null)

sox -n -r 8197 -c 1 -b 8 -e unsigned-integer minute.wav \
  synth 60 whitenoise synth 60 sine mix 1000 vol 0.3
sox -D minute.wav hour.wav repeat $((minutes - 1))

# replay NAME WAV SETTINGS: both builds replay WAV in NAME/reference and NAME/candidate.
status=0
replay() {
  local name=$1 wav=$2 settings=$3
  for build in reference candidate; do
    local folder="$name/$build"
    mkdir -p "$folder"
    printf '%s' "$settings" > "$folder/VELNARD.CFG"
    local program=$reference
    [ "$build" = candidate ] && program=$binary
    (cd "$folder" && VELNARD_AUDIO="wav:$dir/$wav" VELNARD_COM1=sim \
      VELNARD_SCREEN=png:page.png "$program" < /dev/null > out.txt 2> err.txt)
    if [ -s "$folder/err.txt" ] || [ "$(tail -n 1 "$folder/out.txt")" != "End VELNARD" ]; then
      echo "$name: the $build build did not run to its end:" >&2
      cat "$folder/out.txt" "$folder/err.txt" >&2
      exit 1
    fi
    rm "$folder/out.txt" "$folder/err.txt"
  done
  local files
  files=$(cd "$name/reference" && ls)
  if diff -r "$name/reference" "$name/candidate" > /dev/null; then
    echo "$name: identical ($(echo "$files" | tr '\n' ' '))"
  else
    echo "$name: DIFFERENT"
    diff -r --brief "$name/reference" "$name/candidate" || true
    status=1
  fi
}

replay night night/night.wav "$(cat night/VELNARD.CFG)"
replay hour-defaults hour.wav $'REPEAT\n'
replay hour-odd hour.wav $'REPEAT\nSAMPLES=3000\nAVERAGE=3\nLOGARITHMIC\nDECAY=90\n'\
$'FILTER1=250\nWIDTH1=4\nFILTER2=1000\nWIDTH2=9\nTRIGGER=350\nRECORD\nLOG CARRIERS\nLOG POWER\n'
exit $status
