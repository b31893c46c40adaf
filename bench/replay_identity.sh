#!/bin/bash
# Byte-for-byte comparison of two builds' files: a night recorded by the
# reference build on the simulated station (VELNARD_SAVE_AUDIO), and an hour
# made by sox (noise with a 1000 Hz tone), are replayed by both builds, which
# must write the same record files, power log and page PNG to the byte.
#
#   bench/replay_identity.sh REFERENCE_BINARY [BINARY] [MINUTES]
#
# Byte for byte: the saved night (210 channels, drift, channel shift, decay,
# notch, records with carrier maps, power log); the hour at the defaults, one
# pass of as many one-block channels as it holds whole blocks; the hour with odd
# settings (SAMPLES 3000, so a padded last chunk, AVERAGE 3, LOGARITHMIC, a decay
# and two notches) and every file switched on, for as many visits as it holds.
#
# Where the builds may differ on purpose, what the difference must be:
#   hour-to-its-end  REPEAT to the end of the hour, which ends inside a block: a
#                    build that hears whole blocks only writes the power log of
#                    one that heard the last part-block, without that entry.
#   hour-with-radio  the hour read with the simulated receiver tuned on COM1 (for
#                    nine tenths of it, so that both runs end by themselves): a
#                    build that reads a continuous recording in time passes
#                    over what falls during each tuning. What it heard it saved
#                    (VELNARD_SAVE_AUDIO); the other build's replay of that, the
#                    scan's own saved audio, must give the same files to the byte.
# A build's one line saying what it leaves unheard at the recording's end is
# allowed on stderr.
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

unheard='the recording.s last [0-9.]* s make no whole block of [0-9.]* s and are left unheard'

# run PROGRAM FOLDER WAV [VARIABLE=VALUE...]: PROGRAM replays WAV in FOLDER, to its end.
run() {
  local program=$1 folder=$2 wav=$3
  shift 3
  (cd "$folder" && env VELNARD_AUDIO="wav:$wav" VELNARD_COM1=sim VELNARD_SCREEN=png:page.png \
    "$@" "$program" < /dev/null > out.txt 2> err.txt)
  if grep -v -e "$unheard" "$folder/err.txt" | grep -q . ||
    [ "$(tail -n 1 "$folder/out.txt")" != "End VELNARD" ]; then
    echo "$folder: $program did not run to its end:" >&2
    cat "$folder/out.txt" "$folder/err.txt" >&2
    exit 1
  fi
  rm "$folder/out.txt" "$folder/err.txt"
}

status=0
# same NAME: NAME/reference and NAME/candidate hold the same files.
same() {
  local name=$1 files
  files=$(cd "$name/reference" && ls | tr '\n' ' ')
  if diff -r "$name/reference" "$name/candidate" > /dev/null; then
    echo "$name: identical ($files)"
  else
    echo "$name: DIFFERENT"
    diff -r --brief "$name/reference" "$name/candidate" || true
    status=1
  fi
}

# replay NAME WAV SETTINGS: both builds replay WAV in NAME/reference and NAME/candidate.
replay() {
  local name=$1 wav=$2 settings=$3
  for build in reference candidate; do
    mkdir -p "$name/$build"
    printf '%s' "$settings" > "$name/$build/VELNARD.CFG"
  done
  run "$reference" "$name/reference" "$dir/$wav"
  run "$binary" "$name/candidate" "$dir/$wav"
  same "$name"
}

samples=$(soxi -s hour.wav)
replay night night/night.wav "$(cat night/VELNARD.CFG)"
replay hour-defaults hour.wav "CHANNEL=$((samples / 8392))"$'\n'
replay hour-odd hour.wav "CHANNEL=$((samples / 3200 / 3))"$'\nSAMPLES=3000\nAVERAGE=3\nLOGARITHMIC\n'\
$'DECAY=90\nFILTER1=250\nWIDTH1=4\nFILTER2=1000\nWIDTH2=9\nTRIGGER=350\nRECORD\nLOG CARRIERS\n'\
$'LOG POWER\n'

name=hour-to-its-end
mkdir -p "$name/reference" "$name/candidate"
for build in reference candidate; do printf 'REPEAT\nLOG POWER\n' > "$name/$build/VELNARD.CFG"; done
run "$reference" "$name/reference" "$dir/hour.wav"
run "$binary" "$name/candidate" "$dir/hour.wav"
if head -n -2 "$name/reference/POWRDATA.TXT" | cmp -s - "$name/candidate/POWRDATA.TXT"; then
  echo "$name: the power log without the reference's last entry, the part-block's"
else
  echo "$name: DIFFERENT"
  status=1
fi

# Nine tenths of the visits the hour holds: the tunings pass over some 4% of it.
name=hour-with-radio
settings="COM=1"$'\n'"CHANNEL=$((samples / 8392 / 4 * 9 / 10))"$'\nAVERAGE=4\nRECORD\nLOG CARRIERS\nLOG POWER\n'
mkdir -p "$name/heard" "$name/reference" "$name/candidate"
for folder in heard reference candidate; do printf '%s' "$settings" > "$name/$folder/VELNARD.CFG"; done
run "$binary" "$name/candidate" "$dir/hour.wav" VELNARD_SAVE_AUDIO="$dir/$name/heard.wav"
run "$reference" "$name/reference" "$dir/$name/heard.wav"
same "$name"
exit $status
