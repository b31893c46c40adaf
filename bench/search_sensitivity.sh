#!/usr/bin/env bash
# How weak a carrier from the sky velnard-search finds in an hour of receiver audio: noise of
# 10 steps at 8192 Hz, a carrier falling at the beam's drift (0.1221 Hz/s at 1420 MHz for
# the demo's site and beam) for one transit of a 5-degree beam (1201 s) in the middle of the
# hour, at each AMPLITUDE in steps; the hour made by make_sky_audio.py, searched with the
# demo's VELNARD.CFG beside it. Prints each amplitude's hit (SNR, class) and the smallest
# found and classed a sky candidate.
#
#   bench/search_sensitivity.sh [BUILD] [JOBS] [AMPLITUDE...]
set -euo pipefail

build=${1:-build}
jobs=${2:-8}
shift $(($# < 2 ? $# : 2))
amplitudes=("$@")
((${#amplitudes[@]})) || amplitudes=(0.20 0.18 0.16 0.15 0.14 0.13 0.12)
here=$(cd "$(dirname "$0")" && pwd)
search=$build/velnard-search
python=
for p in ${PYTHON:-} python3 /usr/bin/python3; do
  if "$p" -c 'import numpy' 2>/dev/null; then python=$p; break; fi
done
[[ -n $python ]] || { echo "no python with numpy (set PYTHON)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here/../tools/demo/VELNARD.CFG" "$work/"

smallest=
printf '%-9s %-8s %-6s %-14s %s\n' amplitude time_s snr class drift_hz_per_s
for a in "${amplitudes[@]}"; do
  "$python" "$here/make_sky_audio.py" "$work/hour.wav" "$a"
  t=$( { /usr/bin/time -f '%e' "$search" "$work/hour.wav" -o "$work/out" --jobs "$jobs" \
           --start 2026-12-23T21:00:00Z >/dev/null; } 2>&1 | tail -1)
  # The carrier's hit: at 1420.001 MHz where the transit begins.
  row=$(awk -F, 'NR > 1 && $12 > 1420000990 && $12 < 1420001010 { print $5 "|" $3 "|" $7; exit }' \
        "$work/out/hits.csv")
  if [[ -n $row ]]; then
    IFS='|' read -r snr class drift <<<"$row"
    printf '%-9s %-8s %-6s %-14s %s\n' "$a" "$t" "$snr" "$class" "$drift"
    [[ $class == "sky candidate" ]] && smallest=$a
  else
    printf '%-9s %-8s %-6s %-14s\n' "$a" "$t" - "not found"
  fi
done
echo "smallest amplitude found and classed a sky candidate: ${smallest:-none}"
