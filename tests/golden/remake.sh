#!/usr/bin/env bash
# Remakes the golden files of the saved night from a build: its velnard runs on the
# night's settings (saved-night/VELNARD.CFG) and station (saved-night/night.env), and
# every file it writes replaces the golden one. The test SavedNight compares a run with
# them and shows what differs.
#
#   tests/golden/remake.sh [BUILD_DIR]      (default: build)
#
# Then look at `git diff --stat tests/golden` and at the page before committing them.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-$here/../../build}")
night="$here/saved-night"
inputs=(VELNARD.CFG night.env)

run=$(mktemp -d)
trap 'rm -rf "$run"' EXIT
cp "$night/VELNARD.CFG" "$run/"
# The environment the tests give a run: nothing of the caller's but PATH.
env=(PATH="$PATH" TZ=UTC HOME="$run")
while IFS= read -r line; do
  [[ -z "$line" || "$line" == \#* ]] || env+=("$line")
done < "$night/night.env"
if ! (cd "$run" && env -i "${env[@]}" "$build/velnard" < /dev/null > out.txt 2> err.txt) ||
  [[ -s "$run/err.txt" ]] || [[ "$(tail -n 1 "$run/out.txt")" != "End VELNARD" ]]; then
  echo "remake.sh: $build/velnard did not run the night to its end:" >&2
  cat "$run/out.txt" "$run/err.txt" >&2
  exit 1
fi
rm "$run/out.txt" "$run/err.txt" "$run/VELNARD.CFG"

for file in "$night"/*; do
  name=$(basename "$file")
  [[ " ${inputs[*]} " == *" $name "* ]] || rm "$file"
done
cp "$run"/* "$night/"
(cd "$night" && ls -l --time-style=+ | tail -n +2)
