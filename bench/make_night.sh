#!/bin/bash
# A long observing night for the web benchmarks, made by the scan itself: the demo's
# simulated station (tools/demo) on the virtual clock, one block a channel and a low
# trigger, so that about every channel visit (one a second) writes a record, as a busy
# station's night does. The scan runs with REPEAT until its clock has passed HOURS, is
# stopped with Escape, and the files are cut at HOURS after the start (whole records and
# entries only), so that every night of a length holds the same.
#
#   bench/make_night.sh BUILD_DIR HOURS FOLDER
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "$1")
hours=$2
folder=$3
mkdir -p "$folder"
cd "$folder"
rm -f SD-*.TXT POWRDATA.TXT
sed -e 's/^AVERAGE=.*/AVERAGE=1/' -e 's/^TRIGGER=.*/TRIGGER=300/' "$root/tools/demo/VELNARD.CFG" \
  > VELNARD.CFG
echo REPEAT >> VELNARD.CFG

set -a
# shellcheck source=../tools/demo/demo.env
source "$root/tools/demo/demo.env"
set +a
start=$(date -u -d "${VELNARD_CLOCK}" +%s)
end=$((start + $(python3 -c "print(int($hours * 3600))")))

fifo=$(mktemp -u)
mkfifo "$fifo"
VELNARD_SCREEN=none TZ=UTC "$build/velnard" < "$fifo" > scan.out 2>&1 &
scan=$!
exec 3> "$fifo"
rm "$fifo"
trap 'kill "$scan" 2> /dev/null || true' EXIT
# Escape once the scan's clock is past the end.
while kill -0 "$scan" 2> /dev/null; do
  last=$( (tail -n 2 POWRDATA.TXT 2> /dev/null || true) | head -n 1 | cut -c1-24)
  if [[ -n "$last" ]] && (($(date -u -d "$last" +%s 2> /dev/null || echo 0) >= end)); then
    printf '\033' >&3
    break
  fi
  sleep 0.01
done
wait "$scan"
exec 3>&-
rm -f scan.out

python3 - "$end" <<'EOF'
import calendar, glob, sys, time
end = int(sys.argv[1])
def seconds(sky_line):
    return calendar.timegm(time.strptime(sky_line[:24], "%a %b %d %H:%M:%S %Y"))
def cut(name, lines_each):
    lines = open(name).read().split("\n")
    kept = []
    i = 0
    while i + lines_each <= len(lines) and seconds(lines[i]) < end:
        kept += lines[i:i + lines_each]
        i += lines_each
    open(name, "w").write("".join(line + "\n" for line in kept))
for name in glob.glob("SD-*.TXT"):
    cut(name, 38)  # with LOG CARRIERS: sky, frequency, 32 spectrum and 4 map lines
cut("POWRDATA.TXT", 2)
EOF
records=$(cat SD-*.TXT | grep -c '^Freq:' || true)
echo "$hours h: $records records, $(grep -c '^Freq:' POWRDATA.TXT) power-log entries," \
  "$(du -sh . | cut -f1) in $folder"
