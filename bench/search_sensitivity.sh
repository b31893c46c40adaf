#!/usr/bin/env bash
# How weak a carrier from the sky velnard-search finds in an hour of receiver audio: noise of
# 10 steps at 8192 Hz, a carrier falling at the beam's drift (0.1221 Hz/s at 1420 MHz for
# the demo's site and beam) for one transit of a 5-degree beam (1201 s) in the middle of the
# hour, at each AMPLITUDE in steps; the hour made by make_sky_audio.py, searched with the
# demo's VELNARD.CFG beside it. Beside it, in the same run, the scan on the same hour: the
# audio replayed through velnard (VELNARD_AUDIO=wav:) with the demo's settings on one channel,
# the carrier's (CHANNEL=1, REPEAT: every block on it, the scan at its best), and its records
# read by velnard-view. Prints each amplitude's hit (SNR, class) and the scan's track at the
# carrier (class), the smallest amplitude each classes a sky candidate, and how far below the
# scan the search reaches, in dB.
#
#   bench/search_sensitivity.sh [BUILD] [JOBS] [AMPLITUDE...]
set -euo pipefail

build=$(realpath "${1:-build}")
jobs=${2:-8}
shift $(($# < 2 ? $# : 2))
amplitudes=("$@")
((${#amplitudes[@]})) ||
  amplitudes=(1.00 0.80 0.70 0.60 0.50 0.45 0.40 0.35 0.30 0.25 0.20 0.18 0.16 0.15 0.14 0.13 0.12)
here=$(cd "$(dirname "$0")" && pwd)
search=$build/velnard-search
scan=$build/velnard
view=$build/velnard-view
for program in "$search" "$scan" "$view"; do
  [[ -x $program ]] || { echo "no $program: build first" >&2; exit 1; }
done
# shellcheck source=numpy_python.sh
source "$here/numpy_python.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here/../tools/demo/VELNARD.CFG" "$work/"
# The scan's folder: the demo's settings on the carrier's channel alone, all hour.
mkdir "$work/scan"
sed -e 's/^CHANNEL=.*/CHANNEL=1/' -e '/^COM=/d' "$here/../tools/demo/VELNARD.CFG" \
  > "$work/scan/VELNARD.CFG"
echo REPEAT >> "$work/scan/VELNARD.CFG"

smallest=
scan_smallest=
scan_any=
printf '%-9s %-8s %-6s %-14s %-15s | %s\n' amplitude time_s snr class drift_hz_per_s \
  'the scan: its track at the carrier'
for a in "${amplitudes[@]}"; do
  "$python" "$here/make_sky_audio.py" "$work/hour.wav" "$a"
  # The scan on the same hour, from the same start, and velnard-view over its records.
  rm -f "$work"/scan/SD-*.TXT "$work/scan/POWRDATA.TXT"
  rm -rf "$work/scan/view"
  (cd "$work/scan" && TZ=UTC VELNARD_AUDIO=wav:../hour.wav VELNARD_SCREEN=none \
     VELNARD_CLOCK=2026-12-23T21:00:00Z "$scan" </dev/null >/dev/null 2>&1)
  "$view" "$work/scan" --jobs "$jobs" >/dev/null 2>&1 || true
  scan_class=$(awk -F, 'NR > 1 && $8 > 1420000990 && $8 < 1420001010 { print $2; exit }' \
               "$work/scan/view/candidates.csv" 2>/dev/null)
  [[ $scan_class == "sky candidate" ]] && scan_smallest=$a
  [[ -n $scan_class ]] && scan_any=$a
  t=$( { /usr/bin/time -f '%e' "$search" "$work/hour.wav" -o "$work/out" --jobs "$jobs" \
           --start 2026-12-23T21:00:00Z >/dev/null; } 2>&1 | tail -1)
  # The carrier's hit: at 1420.001 MHz where the transit begins.
  row=$(awk -F, 'NR > 1 && $12 > 1420000990 && $12 < 1420001010 { print $5 "|" $3 "|" $7; exit }' \
        "$work/out/hits.csv")
  if [[ -n $row ]]; then
    IFS='|' read -r snr class drift <<<"$row"
    printf '%-9s %-8s %-6s %-14s %-15s | %s\n' "$a" "$t" "$snr" "$class" "$drift" \
      "${scan_class:-none}"
    [[ $class == "sky candidate" ]] && smallest=$a
  else
    printf '%-9s %-8s %-6s %-14s %-15s | %s\n' "$a" "$t" - "not found" - "${scan_class:-none}"
  fi
done
echo "smallest amplitude found and classed a sky candidate: ${smallest:-none} (velnard-search)," \
  "${scan_smallest:-none} (the scan's records, velnard-view)"
echo "smallest amplitude at which the scan's records give the carrier any track: ${scan_any:-none}"
if [[ -n $smallest && -n $scan_smallest ]]; then
  awk -v a="$smallest" -v b="$scan_smallest" -v c="${scan_any:-$scan_smallest}" 'BEGIN {
    printf "the search reaches %.1f dB below the scan'"'"'s sky candidates (%.1f dB below any track of it)\n",
      20 * log(b / a) / log(10), 20 * log(c / a) / log(10) }'
fi
