#!/bin/bash
# velnard-web under load beside a running scan. The scan is the demo's (tools/demo) with
# REPEAT on the virtual clock, so it runs as fast as one core lets it and any time taken
# from it shows in its rate; it writes page.png once a second and records and power-log
# entries all the time. The phases, each SECONDS long (the scan-alone ones half as long):
#   1. the scan alone: its rate (power-log entries a second)
#   2. the scan, velnard-web and CLIENTS clients polling like the page (once a second):
#      its rate, every answer checked whole, velnard-web's memory every 5 s
#   3. the scan alone again (velnard-web left idle): its rate
#   4. the scan stopped, the same clients on the still folder: velnard-web's memory
#
#   bench/web_load.sh [BUILD_DIR] [CLIENTS] [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build}")
clients=${2:-100}
seconds=${3:-60}
half=$((seconds / 2))
dir=$(mktemp -d)
scan=""
web=""
cleanup() {
  [[ -n "$web" ]] && kill "$web" 2>/dev/null && wait "$web" 2>/dev/null
  [[ -n "$scan" ]] && kill "$scan" 2>/dev/null && wait "$scan" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
mkdir "$dir/night"
cd "$dir/night"
{ cat "$root/tools/demo/VELNARD.CFG"; echo REPEAT; } > VELNARD.CFG

set -a
# shellcheck source=../tools/demo/demo.env
source "$root/tools/demo/demo.env"
set +a
VELNARD_SCREEN=png:page.png TZ=UTC "$build/velnard" < /dev/null > ../scan.out 2>&1 &
scan=$!
sleep 2

entries() { grep -c '^Freq:' POWRDATA.TXT; }
rate() {  # entries a second over $1 seconds
  local e0 e1
  e0=$(entries)
  sleep "$1"
  e1=$(entries)
  echo $(((e1 - e0) / $1))
}
rss_kb() { awk '/^VmRSS/ { print $2 }' "/proc/$web/status"; }
sample_memory() {  # every 5 s for $1 seconds
  local samples=""
  for ((t = 0; t < $1; t += 5)); do
    samples="$samples $(rss_kb)"
    sleep 5
  done
  echo "$samples"
}

alone=$(rate "$half")
echo "1. scan alone:            $alone power-log entries/s"

"$build/velnard-web" . --listen 127.0.0.1:0 --cache "$dir/cache" > ../web.out 2>&1 &
web=$!
for _ in $(seq 50); do grep -q serving ../web.out 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's|.*http://127.0.0.1:\([0-9]*\)/.*|\1|p' ../web.out)
"$build/bench/web_load" "$port" "$clients" "$seconds" 1.0 > ../load.out &
load=$!
sleep 1
sample_memory $((seconds - 5)) > ../memory.out &
sampler=$!
loaded=$(rate $((seconds - 5)))
wait "$sampler"
memory=$(cat ../memory.out)
wait "$load" && load_status=0 || load_status=$?
echo "2. scan with the load:    $loaded power-log entries/s"
echo "   $(cat ../load.out)"
echo "   velnard-web memory (kB, every 5 s):$memory"
again=$(rate "$half")
echo "3. scan alone again:      $again power-log entries/s"

kill "$scan"
wait "$scan" || true
scan=""
records=$(grep -c '^Freq:' SD-*.TXT | awk -F: '{ n += $2 } END { print n }')
echo "   the scan wrote $(entries) power-log entries and $records records"
"$build/bench/web_load" "$port" "$clients" "$seconds" 1.0 > ../still.out &
load=$!
sleep 1
still=$(sample_memory $((seconds - 5)))
wait "$load" || load_status=1
echo "4. the load on the still folder: $(cat ../still.out)"
echo "   velnard-web memory (kB, every 5 s):$still"
exit "$load_status"
