#!/bin/bash
# velnard-view's time and peak memory over nights of 1, 8 and 24 hours and over a month of
# nights: the simulated station scans 250 channels, one block of 6144 samples a visit, with a
# trigger low enough (4 standard deviations) that nearly every visit of the noisy sky makes a
# record (3,800 records an hour, 9 MB), beside three carriers all night and a source that
# crosses the beam each night at the same sidereal time. The scans run on the virtual clock;
# the month is 30 folders of 8-hour nights a sidereal day apart, read by one run. Prints the
# wall time and peak resident memory (GNU time) of each run with the default outputs, and of
# the 24-hour night with --csv and the 1-hour night with --records; with OTHER, another
# velnard-view (an earlier build) runs on the same folders beside it, its figures after "|".
#
#   bench/view_night.sh [BUILD_DIR] [NIGHTS] [OTHER]     NIGHTS: of the month, default 30
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-build}")
month_nights=${2:-30}
other=${3:+$(realpath "$3")}
dir=$(mktemp -d)
scanning=""
trap '[[ -n "$scanning" ]] && kill "$scanning" 2> /dev/null; rm -rf "$dir"' EXIT

first_night=1798059600  # 2026-12-23T21:00:00Z
sidereal_day=86164

# Scans in folder $1 for $2 hours from the instant $3 (seconds since 1970, UTC).
scan() {
  mkdir -p "$1"
  cp "$here/busy-night.cfg" "$1/VELNARD.CFG"
  local until_jd
  until_jd=$(echo "scale=6; 2440587.5 + ($3 + $2 * 3600) / 86400" | bc)
  cd "$1"
  TZ=UTC VELNARD_AUDIO=sim VELNARD_COM1=sim VELNARD_SCREEN=none VELNARD_CLOCK="@$3" \
    VELNARD_SKY=noise=12,1420006000/-0.1221/2,1420021000/0/1.5,1420033000/-0.5/2.5,1420012000/-0.1221/4/3600/1200 \
    "$build/velnard" < /dev/null > /dev/null 2>&1 &
  scanning=$!
  cd - > /dev/null
  while sleep 0.2; do
    local jd
    jd=$(tail -n 2 "$1/POWRDATA.TXT" 2>/dev/null | head -n 1 | cut -c 37-49 || true)
    # A line being written may be cut: only a whole Julian date counts.
    if [[ "$jd" =~ ^[0-9]{7}\.[0-9]{5}$ ]] && (( $(echo "$jd >= $until_jd" | bc) )); then break; fi
  done
  kill -TERM "$scanning"  # as Escape: the scan ends after the channel it is on
  wait "$scanning" || true
  scanning=""
}

# Runs a velnard-view ($1) on the folders and options that follow; prints wall seconds and
# peak MiB.
run_view() {
  local program=$1
  shift
  rm -rf "$dir/out"
  /usr/bin/time -f "%e %M" -o "$dir/time" "$program" "$@" -o "$dir/out" > "$dir/view.txt"
  read -r wall kib < "$dir/time"
  echo "$wall s, peak $((kib / 1024)) MiB"
}

# This build's velnard-view, and the other's beside it.
view() {
  local figures
  if [[ -n "$other" ]]; then
    figures=" | $(run_view "$other" "$@")"
    cp "$dir/view.txt" "$dir/other.txt"
  fi
  echo "$(run_view "$build/velnard-view" "$@")${figures:-}"
}

records_in() {
  cat "$@" | grep -c '^Freq' || true
}

for hours in 1 8 24; do
  scan "$dir/night$hours" "$hours" "$first_night"
  size=$(du -sm "$dir/night$hours" | cut -f1)
  echo "$hours h, $(records_in "$dir/night$hours"/SD-*.TXT) records ($size MB): $(view "$dir/night$hours")"
  sed 's/^/  /' "$dir/view.txt"
done
echo "  24 h with --csv: $(view "$dir/night24" --csv)"
echo "  1 h with --records: $(view "$dir/night1" --records)"
rm -rf "$dir/night8" "$dir/night24"

folders=()
for ((n = 0; n < month_nights; ++n)); do
  scan "$dir/month/$n" 8 $((first_night + n * sidereal_day))
  folders+=("$dir/month/$n")
done
size=$(du -sm "$dir/month" | cut -f1)
echo "$month_nights nights of 8 h, $(records_in "$dir"/month/*/SD-*.TXT) records ($size MB): $(view "${folders[@]}")"
sed 's/^/  /' "$dir/view.txt"
echo "cores: $(nproc)"
