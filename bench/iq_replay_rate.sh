#!/bin/bash
# Replay rate of a wideband IQ recording: VELNARD replays, as fast as it can, a
# raw rtl_sdr-style capture (unsigned 8-bit I/Q at 2.4 MS/s, noise made by sox)
# through the software receiver, at the default settings with REPEAT (one
# channel) and the page drawn into a PNG file. VELNARD_CLOCK is unset, so the
# replay runs on the virtual clock. Prints the recording's seconds per wall
# second (the multiple of real time) and the CPU time; the program is one thread.
#
#   bench/iq_replay_rate.sh [VELNARD_BINARY] [SECONDS]
set -euo pipefail
binary=$(realpath "${1:-build/velnard}")
seconds=${2:-60}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"

sox -n -r 2400000 -c 2 -b 8 -e unsigned-integer -t raw night.cu8 synth "$seconds" whitenoise vol 0.2
# Read once, so the replay reads it from the page cache as the disk would deliver it.
cat night.cu8 > /dev/null

printf 'REPEAT\n' > VELNARD.CFG
TIMEFORMAT='%R %U %S'
times=$( { time VELNARD_AUDIO=sdr VELNARD_SDR=cu8:1420000000:2400000:night.cu8 \
  VELNARD_SCREEN=png:page.png "$binary" < /dev/null > out.txt 2> err.txt; } 2>&1 )
read -r wall user system <<< "$times"
# The one line that says what the recording's end left unheard is no trouble.
if [ "$(tail -n 1 out.txt)" != "End VELNARD" ] || grep -qv 'are left unheard' err.txt ||
  [ ! -s page.png ]; then
  echo "the replay did not run to its end:" >&2
  cat out.txt err.txt >&2
  exit 1
fi
awk -v rec="$seconds" -v wall="$wall" -v user="$user" -v sys="$system" 'BEGIN {
  printf "replayed %.0f s of 2.4 MS/s IQ in %.2f s of wall time (cpu %.2f s): %.0fx real time\n",
    rec, wall, user + sys, rec / wall }'
