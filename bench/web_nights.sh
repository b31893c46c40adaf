#!/bin/bash
# velnard-web over finished nights of 15 minutes, 4 hours and 24 hours (bench/make_night.sh,
# kept in BUILD_DIR/bench-nights), beside `python3 -m http.server` serving the same answers
# from files as a baseline. For each night:
#   memory: velnard-web's RSS over an empty folder, idle over the night, after 320 requests
#           of /api/detections?limit=10000 from 16 clients, and 5 s after them
#   status: /api/status answers a second with 1 and 16 clients, the best of three runs of
#           SECONDS each
# and at the end, over the 24 h night: 300 slow senders and 40 slow readers beside a client
# that wants its 40 answers (bench/web_slow.cpp).
#
#   bench/web_nights.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build}")
seconds=${2:-5}
nights="$build/bench-nights"
work=$(mktemp -d)
server=""
cleanup() {
  [[ -n "$server" ]] && kill "$server" 2> /dev/null && wait "$server" 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT

rss_kb() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status"; }
start_web() {  # FOLDER: sets server and port
  "$build/velnard-web" "$1" --listen 127.0.0.1:0 --cache "$work/cache" > "$work/web.out" 2>&1 &
  server=$!
  for _ in $(seq 100); do grep -q serving "$work/web.out" 2> /dev/null && break; sleep 0.1; done
  port=$(sed -n 's|.*http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/web.out")
  curl -s -o /dev/null "http://127.0.0.1:$port/api/status"
}
stop_server() {
  kill "$server"
  wait "$server" 2> /dev/null || true
  server=""
}
rate() {  # PORT CLIENTS PATH: answers a second, the best of three runs (the machine is shared)
  for _ in 1 2 3; do
    "$build/bench/web_rate" "$1" "$2" "$seconds" "$3" | sed -n 's/.*(\([0-9]*\)\/s).*/\1/p'
  done | sort -n | tail -n 1
}

mkdir -p "$work/empty"
start_web "$work/empty"
empty=$(rss_kb "$server")
stop_server
echo "velnard-web over an empty folder: $((empty / 1024)) MiB"
printf '%-6s %8s %8s | %8s %8s %8s | %9s %9s %9s %9s | %s\n' night records entries \
  idle after later status/1 status/16 http/1 http/16 "python http.server after"
for hours in 0.25 4 24; do
  folder="$nights/$hours"
  [[ -f "$folder/POWRDATA.TXT" ]] || "$root/bench/make_night.sh" "$build" "$hours" "$folder" > /dev/null
  records=$(cat "$folder"/SD-*.TXT | grep -c '^Freq:')
  entries=$(grep -c '^Freq:' "$folder/POWRDATA.TXT")
  start_web "$folder"
  idle=$(rss_kb "$server")
  one=$(rate "$port" 1 /api/status)
  sixteen=$(rate "$port" 16 /api/status)
  list="/api/detections?limit=10000&since=2026-12-23"
  "$build/bench/web_rate" "$port" 16 120 "$list" 320 > "$work/list.out"
  after=$(rss_kb "$server")
  sleep 5
  later=$(rss_kb "$server")
  # The same answers as files, for the baseline.
  mkdir -p "$work/files"
  curl -s "http://127.0.0.1:$port/api/status" > "$work/files/status.json"
  curl -s "http://127.0.0.1:$port$list" > "$work/files/detections.json"
  stop_server
  (cd "$work/files" && exec python3 -m http.server --bind 127.0.0.1 0 > "$work/py.out" 2>&1) &
  server=$!
  for _ in $(seq 100); do grep -q 'port' "$work/py.out" 2> /dev/null && break; sleep 0.1; done
  port=$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$work/py.out" | head -n 1)
  py_one=$(rate "$port" 1 /status.json)
  py_sixteen=$(rate "$port" 16 /status.json)
  "$build/bench/web_rate" "$port" 16 120 /detections.json 320 > /dev/null
  py_after=$(rss_kb "$server")
  stop_server
  printf '%-6s %8s %8s | %7sM %7sM %7sM | %9s %9s %9s %9s | %sM\n' "${hours}h" "$records" \
    "$entries" $((idle / 1024)) $((after / 1024)) $((later / 1024)) "$one" "$sixteen" "$py_one" \
    "$py_sixteen" $((py_after / 1024))
done
echo "(idle: after the first status; after: 320 answers of 10,000 detections to 16 clients;"
echo " later: 5 s after them; status/N: /api/status answers a second with N clients;"
echo " http/N: the same answer from python3 -m http.server)"

start_web "$nights/24"
big=$(cd "$nights/24" && ls -S SD-*.TXT | head -n 1)
"$build/bench/web_slow" "$port" 300 40 "$big"
