#!/bin/sh
# CPU use of a whole live-paced scan: VELNARD on the host clock with the
# simulated sky and no screen, at the default settings with REPEAT, for
# SECONDS seconds (default 40, the first 9 are the start-up waits); then Escape
# by SIGINT. Prints its user + system time over wall time in percent of one core.
#
#   bench/live_scan_cpu.sh [VELNARD_BINARY] [SECONDS]
set -eu
binary=$(realpath "${1:-build/velnard}")
seconds=${2:-40}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
printf 'REPEAT\n' > VELNARD.CFG
VELNARD_AUDIO=sim VELNARD_SCREEN=none VELNARD_CLOCK=real "$binary" < /dev/null > out.txt 2>&1 &
pid=$!
sleep "$seconds"
# utime, stime and start time in clock ticks (fields 14, 15, 22), against the uptime.
read -r uptime _ < /proc/uptime
stat=$(cat "/proc/$pid/stat")
kill -INT "$pid"
wait "$pid" || true
echo "$stat" | awk -v up="$uptime" -v hz="$(getconf CLK_TCK)" '{
  cpu = ($14 + $15) / hz; wall = up - $22 / hz
  printf "wall %.1f s, cpu %.2f s, %.2f%% of one core\n", wall, cpu, 100 * cpu / wall }'
tail -n 1 out.txt
