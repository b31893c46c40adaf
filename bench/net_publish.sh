#!/bin/bash
# velnard-net publishing a four-hour night of 14,000 records, side by side with mosquitto_pub
# -q 1 sending the same messages to the same broker on loopback; then the same night sent by
# a velnard-net that is killed (SIGKILL) and stopped (SIGTERM) at random moments and started
# again until everything is out. A listener counts what arrives.
#
# The night: the simulated station scans 250 channels, one block of 6144 samples a visit, with
# a trigger low enough (4 standard deviations) that nearly every visit of the noisy sky makes a
# record, on the virtual clock from 21:00 until 01:00 (as bench/view_night.sh).
#
# Prints the wall time from the start of each publisher until the listener has the last
# message (the median of RUNS, taking turns), the messages a second and the ratio; for the
# kills and stops, the records heard, those missing and those heard twice.
#
#   bench/net_publish.sh [BUILD_DIR] [RUNS] [STOPS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-build}")
runs=${2:-5}
stops=${3:-20}
dir=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -9 "$pid" 2> /dev/null || true; done
  wait 2> /dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# No limit on what waits for a listener: the count must see every message.
printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\nuser %s\nmax_queued_messages 0\n' \
  "$port" "$(id -un)" > "$dir/mosquitto.conf"
mosquitto -c "$dir/mosquitto.conf" > /dev/null 2>&1 &
pids+=($!)
export VELNARD_MQTT=mqtt://127.0.0.1:$port

night="$dir/night"
mkdir -p "$night"
cp "$here/busy-night.cfg" "$night/VELNARD.CFG"
(cd "$night" && TZ=UTC VELNARD_AUDIO=sim VELNARD_COM1=sim VELNARD_SCREEN=none \
  VELNARD_CLOCK=2026-12-23T21:00:00Z \
  VELNARD_SKY=noise=12,1420006000/-0.1221/2,1420021000/0/1.5,1420033000/-0.5/2.5 \
  exec "$build/velnard" < /dev/null > /dev/null 2>&1) &
scanning=$!
while sleep 0.1; do
  last=$(tail -n 2 "$night/POWRDATA.TXT" 2> /dev/null | head -n 1 | cut -c 9-19 || true)
  if [[ "$last" > "24 01:00:00" ]]; then break; fi
done
kill -TERM "$scanning"  # as Escape: the scan ends after the channel it is on
wait "$scanning" || true
records=$(cat "$night"/SD-*.TXT | grep -c '^Freq')
echo "the night: $records records, $(du -sm "$night" | cut -f1) MB"

now() { date +%s.%N; }

# A listener on topic $1 for $2 messages, writing them to $3; it ends when it has them all.
listen() {
  mosquitto_sub -p "$port" -h 127.0.0.1 -q 1 -t "$1" -C "$2" > "$3" &
  listener=$!
  pids+=("$listener")
  sleep 0.5  # its subscription is made
}

# Seconds from the start of velnard-net in a fresh copy of the night, all of it, until the
# listener has every record.
net_once() {
  rm -rf "$dir/a"
  cp -r "$night" "$dir/a"
  listen velnard/BENCH/detection "$records" "$dir/a.messages"
  local start
  start=$(now)
  VELNARD_STATION=BENCH "$build/velnard-net" "$dir/a" --all 2> "$dir/a.net" &
  local net=$!
  pids+=("$net")
  wait "$listener"
  echo "$(now) - $start" | bc
  kill -TERM "$net"
  wait "$net" || true
}

# The same for mosquitto_pub -q 1 with the same messages, one a line.
pub_once() {
  listen velnard/PUB/detection "$records" "$dir/b.messages"
  local start
  start=$(now)
  mosquitto_pub -p "$port" -h 127.0.0.1 -q 1 -t velnard/PUB/detection -l < "$dir/a.messages"
  wait "$listener"
  echo "$(now) - $start" | bc
}

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

# Side by side, taking turns, on the same broker: the machine's load moves both alike.
net_times=() pub_times=()
for _ in $(seq "$runs"); do
  net_times+=("$(net_once)")
  pub_times+=("$(pub_once)")
done
net_s=$(median "${net_times[@]}")
pub_s=$(median "${pub_times[@]}")
rate() { echo "$records / $1" | bc; }
printf '%-42s %5.2f s  %6d messages/s  (runs: %s)\n' "velnard-net --all, the night's records" \
  "$net_s" "$(rate "$net_s")" "$(printf '%.2f ' "${net_times[@]}")"
printf '%-42s %5.2f s  %6d messages/s  (runs: %s)\n' "mosquitto_pub -q 1 -l, the same messages" \
  "$pub_s" "$(rate "$pub_s")" "$(printf '%.2f ' "${pub_times[@]}")"
printf 'velnard-net at %.2fx the rate of mosquitto_pub -q 1 (medians of %d runs)\n' \
  "$(echo "$pub_s / $net_s" | bc -l)" "$runs"

# velnard-net stopped with signal $1 at $stops random moments while it sends (when the listener
# has heard a random share of the night), started again after each; then once more until the
# listener has every record. What came, by id.
interrupted() {
  local signal=$1 station=$2 folder="$dir/$2"
  cp -r "$night" "$folder"
  mosquitto_sub -p "$port" -h 127.0.0.1 -q 1 -t "velnard/$station/detection" > "$dir/$station.messages" &
  local listener=$!
  pids+=("$listener")
  sleep 0.5
  VELNARD_STATION=$station python3 - "$build/velnard-net" "$folder" "$dir/$station.messages" \
    "$records" "$signal" "$stops" "$dir/$station.net" <<'STOPS'
import collections, json, os, random, signal, subprocess, sys, time
net, folder, heard, records, name, stops, log = sys.argv[1:]
records, stops = int(records), int(stops)
def count():
    with open(heard, "rb") as f:
        return f.read().count(b"\n")
def start():
    return subprocess.Popen([net, folder, "--all"], stderr=open(log, "a"))
starts = []  # the listener's count as each run begins
for target in sorted(random.sample(range(1, records), stops)):
    starts.append(count())
    p = start()
    until = time.time() + 20
    while count() < target and time.time() < until:
        time.sleep(0.002)
    p.send_signal(getattr(signal, "SIG" + name))
    p.wait()
starts.append(count())
p = start()
until = time.time() + 60
while time.time() < until:
    with open(heard) as f:
        if len({json.loads(line)["id"] for line in f.read().splitlines()}) >= records:
            break
    time.sleep(0.2)
p.send_signal(signal.SIGTERM)
p.wait()
time.sleep(0.5)  # the last messages reach the listener
lines = open(heard).read().splitlines()
ids = collections.Counter(json.loads(line)["id"] for line in lines)
twice = sum(n - 1 for n in ids.values())
# What each run sent again of what the listener had heard before it began.
seen, again = set(), []
bounds = starts[1:] + [len(lines)]
for begin, end in zip(starts, bounds):
    again.append(sum(json.loads(line)["id"] in seen for line in lines[begin:end]))
    seen.update(json.loads(line)["id"] for line in lines[begin:end])
print(f"SIG{name} at {stops} moments while sending, started again after each: "
      f"{len(lines)} messages, {len(ids)} of {records} records, {records - len(ids)} missing, "
      f"{twice} heard twice (at most {max(again)} after one stop)")
STOPS
  kill "$listener"
}
interrupted TERM STOPPED
interrupted KILL KILLED
