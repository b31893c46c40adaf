#!/bin/bash
# velnard-view on a four-hour night of 14,000 records: the simulated station scans 250
# channels, one block of 6144 samples a visit, with a trigger low enough (4 standard
# deviations) that nearly every visit of the noisy sky makes a record, beside three carriers;
# the scan runs on the virtual clock until 01:00, four hours after it began. Prints the
# wall time and peak memory of velnard-view with the default outputs, with --records, and,
# for the memory, of the night's first hour alone.
#
#   bench/view_night.sh [BUILD_DIR]
set -euo pipefail
build=$(realpath "${1:-build}")
dir=$(mktemp -d)
scanning=""
trap '[[ -n "$scanning" ]] && kill "$scanning" 2> /dev/null; rm -rf "$dir"' EXIT

# Scans in folder $1 from 21:00 until the power log passes $2 (local time, UTC).
scan() {
  mkdir -p "$1"
  cat > "$1/VELNARD.CFG" <<'SETTINGS'
LONGITUDE=-880000
LATITUDE=400000
ALTITUDE=450000
AZIMUTH=1800000
COM=1
START=14200000
STEP=2
CHANNEL=250
AVERAGE=1
SAMPLES=6144
TRIGGER=400
REPEAT
RECORD
LOG CARRIERS
LOG POWER
SETTINGS
  cd "$1"
  TZ=UTC VELNARD_AUDIO=sim VELNARD_COM1=sim VELNARD_SCREEN=none \
    VELNARD_CLOCK=2026-12-23T21:00:00Z \
    VELNARD_SKY=noise=12,1420006000/-0.1221/2,1420021000/0/1.5,1420033000/-0.5/2.5 \
    "$build/velnard" < /dev/null > /dev/null 2>&1 &
  scanning=$!
  cd - > /dev/null
  local until_day=$3
  while sleep 0.2; do
    local last
    last=$(tail -n 2 "$1/POWRDATA.TXT" 2>/dev/null | head -n 1 | cut -c 9-19 || true)
    if [[ "$last" > "$until_day $2" || "$last" == "$until_day $2" ]]; then break; fi
  done
  kill -TERM "$scanning"  # as Escape: the scan ends after the channel it is on
  wait "$scanning" || true
  scanning=""
}

# Runs velnard-view on folder $1 with the options that follow; prints wall seconds and KiB.
view() {
  local folder=$1
  shift
  rm -rf "$dir/out"
  /usr/bin/time -f "%e %M" -o "$dir/time" "$build/velnard-view" "$folder" -o "$dir/out" "$@" \
    > "$dir/view.txt"
  cat "$dir/time"
}

scan "$dir/night" 01:00:00 24
scan "$dir/hour" 22:00:00 23
records=$(cat "$dir"/night/SD-*.TXT | grep -c '^Freq')
hour_records=$(cat "$dir"/hour/SD-*.TXT | grep -c '^Freq')
size=$(du -sm "$dir/night" | cut -f1)

read -r wall kib <<< "$(view "$dir/night")"
echo "4 hours, $records records ($size MB): $wall s, peak $((kib / 1024)) MiB"
sed 's/^/  /' "$dir/view.txt"
read -r wall_csv kib_csv <<< "$(view "$dir/night" --csv)"
echo "  with --csv: $wall_csv s, peak $((kib_csv / 1024)) MiB"
read -r wall_records kib_records <<< "$(view "$dir/night" --records)"
echo "  with --records: $wall_records s, peak $((kib_records / 1024)) MiB"
read -r wall_hour kib_hour <<< "$(view "$dir/hour")"
echo "1 hour, $hour_records records: $wall_hour s, peak $((kib_hour / 1024)) MiB"
echo "cores: $(nproc)"
