#!/bin/bash
# Replay rate of a one-hour recording: VELNARD replays, as fast as it can, an
# hour of unsigned 8-bit mono at the defaults' card rate (8197 Hz) made by sox
# (noise with a 1000 Hz tone), with the page drawn into a PNG file and the
# default settings with REPEAT (one channel). VELNARD_CLOCK is unset, so the
# replay runs on the virtual clock. Prints the recording's seconds per wall
# second (the multiple of real time) and the CPU time; the program is one thread.
#
#   bench/replay_rate.sh [VELNARD_BINARY] [MINUTES]
set -euo pipefail
binary=$(realpath "${1:-build/velnard}")
minutes=${2:-60}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"

# One minute synthesised, repeated: sox synthesises slowly.
sox -n -r 8197 -c 1 -b 8 -e unsigned-integer minute.wav \
  synth 60 whitenoise synth 60 sine mix 1000 vol 0.3
sox -D minute.wav night.wav repeat $((minutes - 1))
recording_s=$(soxi -D night.wav)

printf 'REPEAT\n' > VELNARD.CFG
TIMEFORMAT='%R %U %S'
times=$( { time VELNARD_AUDIO=wav:night.wav VELNARD_SCREEN=png:page.png \
  "$binary" < /dev/null > out.txt 2> err.txt; } 2>&1 )
read -r wall user system <<< "$times"
if [ "$(tail -n 1 out.txt)" != "End VELNARD" ] || [ -s err.txt ] || [ ! -s page.png ]; then
  echo "the replay did not run to its end:" >&2
  cat out.txt err.txt >&2
  exit 1
fi
awk -v rec="$recording_s" -v wall="$wall" -v user="$user" -v sys="$system" 'BEGIN {
  printf "replayed %.0f s of recording in %.2f s of wall time (cpu %.2f s): %.0fx real time\n",
    rec, wall, user + sys, rec / wall }'
