#!/usr/bin/env bash
# Installs what is missing, builds VELNARD and runs a demo scan on the simulated
# station (simulated receiver and sky, virtual clock, the page written as PNG),
# then draws the night's records with velnard-view.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-packages.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# The programs `cmake --install build` installs, so that it can follow the demo.
cmake --build "$root/build" -j "$(nproc)" --target programs

out="$root/demo"
rm -rf "$out"
mkdir -p "$out"
cp "$root/tools/demo/VELNARD.CFG" "$out/"
set -a
# shellcheck source=demo/demo.env
source "$root/tools/demo/demo.env"
set +a
export VELNARD_SCREEN="png:$out/page.png"
echo
(cd "$out" && TZ=UTC "$root/build/velnard" </dev/null)
"$root/build/velnard-view" "$out" -o "$out/view" --csv --records

records=$(grep -c '^Freq:' "$out"/SD-*.TXT 2>/dev/null || true)
record_file=$(cd "$out" && ls SD-*.TXT)
# The files in one column, what they hold in the next.
width=$((${#out} + 15))
row() { printf '  %-*s  %s\n' "$width" "$1" "$2"; }
echo
echo "The demo scanned 250 channels (about 17 minutes of sky, on a virtual clock) and left:"
row "$out/page.png" "the screen page at the end of the run"
row "$out/$record_file" "the record file: ${records} detections with spectrum and carrier map"
row "$out/POWRDATA.TXT" "the power log: both status lines of every channel visit"
row "$out/view/" "velnard-view's tracks of the carriers, tested against the sky:"
row "" "candidates.csv, candidates.dat (turboSETI's hit table), a picture"
row "" "per sky candidate (candidate-001.png), the night (night-Dec23.png),"
row "" "a picture per record, and detections.csv, power.csv"
echo "To see them on a web page:  $root/build/velnard-web $out   (then open http://127.0.0.1:8742/)"
