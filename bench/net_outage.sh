#!/bin/bash
# The scan's rate with velnard-net beside it. The demo station (tools/demo, the virtual
# clock, 64 blocks a channel for a run of a few seconds) is scanned three ways: alone;
# with velnard-net publishing each record to a Mosquitto broker on loopback; and with
# velnard-net while the broker is down, so that every record waits in MQTTQUEUE/. Prints
# the scan's wall time of each (the best of RUNS), and what is left in the queue at the end
# (the records' detections and the candidates' messages).
#
#   bench/net_outage.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=$(realpath "${1:-build}")
runs=${2:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$(mktemp -d)
broker_pid=
net_pid=
cleanup() {
  [ -n "$net_pid" ] && kill "$net_pid" 2>/dev/null && wait "$net_pid" 2>/dev/null
  [ -n "$broker_pid" ] && kill "$broker_pid" 2>/dev/null && wait "$broker_pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\nuser %s\n' \
  "$port" "$(id -un)" > "$dir/mosquitto.conf"
set -a
. "$root/tools/demo/demo.env"
set +a
export VELNARD_SCREEN=none VELNARD_MQTT=mqtt://127.0.0.1:$port VELNARD_STATION=BENCH

# Wall seconds of one scan in a fresh folder $1.
scan() {
  mkdir -p "$1"
  { cat "$root/tools/demo/VELNARD.CFG"; echo "AVERAGE=64"; } > "$1/VELNARD.CFG"
  local start end
  start=$(date +%s.%N)
  (cd "$1" && "$build/velnard" < /dev/null > /dev/null 2>&1)
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}

# The best of $runs scans; $1 names the way, $2 is "net" to run velnard-net beside it.
measure() {
  local best=
  for i in $(seq "$runs"); do
    local folder="$dir/$1-$i"
    mkdir -p "$folder"
    if [ "$2" = net ]; then
      "$build/velnard-net" "$folder" 2> "$dir/$1-$i.net" &
      net_pid=$!
      sleep 0.5
    fi
    local t
    t=$(scan "$folder")
    if [ "$2" = net ]; then
      # Time for the candidate search after the last record, and with the broker up for the
      # queue to drain.
      sleep 6
      kill "$net_pid"
      wait "$net_pid" || true
      net_pid=
    fi
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; fi
  done
  local records
  records=$(grep -c '^Freq' "$dir/$1-1/SD-Dec23.TXT")
  local waiting=0
  # As velnard-net says when it stops: "N messages wait in MQTTQUEUE/ for the next run".
  [ -f "$dir/$1-1.net" ] &&
    waiting=$(sed -n 's/.*: \([0-9]*\) messages wait in MQTTQUEUE.*/\1/p' "$dir/$1-1.net" | tail -n 1)
  printf '%-34s %6.2f s   %3d records, %3d left in MQTTQUEUE/\n' "$3" "$best" "$records" "$waiting"
}

measure alone none "scan alone"
mosquitto -c "$dir/mosquitto.conf" > /dev/null 2>&1 &
broker_pid=$!
sleep 0.5
measure published net "scan, velnard-net publishing"
kill "$broker_pid"
wait "$broker_pid" || true
broker_pid=
measure queued net "scan, velnard-net, broker down"
