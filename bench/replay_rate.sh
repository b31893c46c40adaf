#!/bin/bash
# Replay rate of a one-hour recording, against a numpy version of the block
# computations run on the same recording in the same run.
#
# VELNARD replays, as fast as it can, an hour of unsigned 8-bit mono at the
# defaults' card rate (8197 Hz) made by sox (noise with a 1000 Hz tone), with
# the default settings and REPEAT (one block per channel visit) and the page
# drawn into a PNG file; VELNARD_CLOCK is unset, so the replay runs on the
# virtual clock. bench/numpy_blocks.py does the same block computations with
# numpy (Debian's python3-numpy), drawing nothing, its time not counting the
# reading of the recording. Each is run ROUNDS times (default 3); the best
# round of each is compared. The program is one thread. SCREEN none replays
# with VELNARD_SCREEN=none instead of the PNG page.
#
#   bench/replay_rate.sh [VELNARD_BINARY] [MINUTES] [ROUNDS] [png|none]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=$(realpath "${1:-build/velnard}")
minutes=${2:-60}
rounds=${3:-3}
screen=${4:-png}
case "$screen" in
  png) screen_value=png:page.png ;;
  none) screen_value=none ;;
  *) echo "bench/replay_rate.sh: the screen is png or none, not '$screen'" >&2; exit 1 ;;
esac
python=/usr/bin/python3
[ -x "$python" ] || python=python3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"

# One minute synthesised, repeated: sox synthesises slowly.
sox -n -r 8197 -c 1 -b 8 -e unsigned-integer minute.wav \
  synth 60 whitenoise synth 60 sine mix 1000 vol 0.3
sox -D minute.wav night.wav repeat $((minutes - 1))
recording_s=$(soxi -D night.wav)

printf 'REPEAT\n' > VELNARD.CFG
best_wall="" best_cpu=""
TIMEFORMAT='%R %U %S'
for _ in $(seq "$rounds"); do
  rm -f page.png
  times=$( { time VELNARD_AUDIO=wav:night.wav VELNARD_SCREEN=$screen_value \
    "$binary" < /dev/null > out.txt 2> err.txt; } 2>&1 )
  read -r wall user system <<< "$times"
  # The one line that says what the recording's end left unheard is no trouble.
  if [ "$(tail -n 1 out.txt)" != "End VELNARD" ] || grep -qv 'are left unheard' err.txt ||
    { [ "$screen" = png ] && [ ! -s page.png ]; }; then
    echo "the replay did not run to its end:" >&2
    cat out.txt err.txt >&2
    exit 1
  fi
  read -r best_wall best_cpu <<< "$(awk -v w="$wall" -v u="$user" -v s="$system" \
    -v bw="$best_wall" -v bc="$best_cpu" \
    'BEGIN { if (bw == "" || w < bw) print w, u + s; else print bw, bc }')"
done
# Blocks of SAMPLES + 200 bytes, as the capture takes them.
blocks=$(awk -v s="$recording_s" 'BEGIN { printf "%d", int(s * 8197 / 8392) }')
numpy=$("$python" "$here/numpy_blocks.py" night.wav "$rounds")
numpy_rate=$(echo "$numpy" | sed -n 's/.*: \([0-9]*\) blocks\/s/\1/p')
awk -v rec="$recording_s" -v wall="$best_wall" -v cpu="$best_cpu" -v blocks="$blocks" \
  -v numpy="$numpy_rate" 'BEGIN {
  rate = blocks / wall
  printf "velnard: %d blocks (%.0f s of recording) in %.3f s of wall time (cpu %.3f s): %.0f blocks/s, %.0fx real time\n",
    blocks, rec, wall, cpu, rate, rec / wall
  printf "numpy:   %d blocks/s\n", numpy
  ratio = rate / numpy
  missed = (ratio >= 3.5) ? "" : ", MISSED"
  printf "velnard / numpy: %.2fx the blocks per second (target 3.5x%s)\n", ratio, missed }'
