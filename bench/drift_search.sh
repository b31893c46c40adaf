#!/usr/bin/env bash
# velnard-search beside turboSETI on the same filterbank files: 2^16 and 2^20 channels, 16
# and 32 spectra, drifts searched to 1, 4 and 10 Hz/s; the time and memory of each, and how
# many of the file's 16 carriers each found (and what else); then velnard-search's time on
# 1, 2, 4 and JOBS threads for the 2^20-channel files.
#
#   bench/drift_search.sh [BUILD] [JOBS] [ROUNDS]
#
# Both are timed on one core and for the same work, the hit table from the file: turboSETI
# (TURBO_SETI names a checkout, BLIMPY one of blimpy unless the python finds them installed;
# n_partitions=1, NUMBA_NUM_THREADS=1, the .h5 it reads made beforehand) two ways, as a whole
# process (python's start-up and imports, its reading, the search, its tables: as a user runs
# it) and from FindDoppler to the end of search() (its reading, the search and its tables:
# what it says it spends); velnard-search as a whole process (start-up, reading, search,
# tables) with --no-pictures, as turboSETI's search makes none, and beside it with its
# pictures. The ratio is turboSETI's in-search time over velnard-search's whole time: the
# stricter of the two. velnard-search's times are the best of ROUNDS runs (default 3). The
# files are made by make_filterbank.py with a python that has numpy (PYTHON, else python3 or
# /usr/bin/python3), in a folder removed at the end.
set -euo pipefail

build=${1:-build}
jobs=${2:-8}
rounds=${3:-3}
here=$(cd "$(dirname "$0")" && pwd)
search=$build/velnard-search
[[ -x $search ]] || { echo "no $search: build first" >&2; exit 1; }
# shellcheck source=numpy_python.sh
source "$here/numpy_python.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

turbo=
if [[ -n ${TURBO_SETI:-} ]]; then
  export PYTHONPATH=$TURBO_SETI${BLIMPY:+:$BLIMPY}${PYTHONPATH:+:$PYTHONPATH}
  # blimpy writes its .h5 with the bitshuffle filter (Debian: bitshuffle, hdf5-filter-plugin).
  export HDF5_PLUGIN_PATH=${HDF5_PLUGIN_PATH:-/usr/lib/x86_64-linux-gnu/hdf5/serial/plugins}
  if "$python" -c 'import turbo_seti.find_doppler.find_doppler, blimpy' 2>/dev/null; then
    turbo=yes
  else
    echo "TURBO_SETI=$TURBO_SETI: turbo_seti or blimpy cannot be imported; velnard-search alone" >&2
  fi
else
  echo "TURBO_SETI is not set: velnard-search alone (point it at a turboSETI checkout to compare)" >&2
fi

cat > "$work/turbo.py" <<'PY'
import sys, time, logging
from turbo_seti.find_doppler.find_doppler import FindDoppler
start = time.time()
fd = FindDoppler(sys.argv[1], max_drift=float(sys.argv[2]), min_drift=0.0, snr=10,
                 out_dir=sys.argv[3], n_coarse_chan=1, log_level_int=logging.WARNING)
fd.search(n_partitions=1)
print('%.3f' % (time.time() - start))
PY
cat > "$work/h5.py" <<'PY'
import sys, blimpy
blimpy.Waterfall(sys.argv[1]).write_to_hdf5(sys.argv[2])
PY
# found/false from a .dat against the carriers made: a hit is a carrier's when its channel is
# within 2 and its drift within two drift steps.
cat > "$work/score.py" <<'PY'
import sys
tones = [l.split() for l in open(sys.argv[1])]
steps = int(sys.argv[3])
padded = 1 << (steps - 1).bit_length()
step = 2.7939677238464355 / ((padded - 1) * 18.253611008)
hits = [l.split('\t') for l in open(sys.argv[2]) if l.strip() and not l.startswith('#')]
claimed = [False] * len(hits)
found = 0
for channel, drift, _ in tones:
    match = [i for i, h in enumerate(hits)
             if abs(int(h[5]) - int(channel)) <= 2 and abs(float(h[1]) - float(drift)) <= 2 * step]
    found += bool(match)
    for i in match:
        claimed[i] = True
print('%d/%d %d' % (found, len(tones), claimed.count(False)))
PY

# The best wall time of ROUNDS runs of velnard-search (to the millisecond), and the peak
# memory of one more run (KB).
best_run() {
  local best='' t rss TIMEFORMAT=%3R
  for _ in $(seq "$rounds"); do
    t=$( { time "$search" "$@" >/dev/null 2>&1; } 2>&1)
    if [[ -z $best ]] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  /usr/bin/time -o "$work/vrss" -f '%M' "$search" "$@" >/dev/null 2>&1
  rss=$(tail -1 "$work/vrss")
  echo "$best $rss"
}

printf '%-8s %-5s %-5s | %-15s %-9s | %-13s %-8s %-7s | %-7s %-7s | %s\n' channels steps drift \
  'velnard s, MB' 'pictures' 'turboSETI s' 'whole s' 'MB' 'ratio' 'whole' \
  'found/16 false: velnard ; turboSETI'
declare -A files
for channels in 65536 1048576; do
  for steps in 16 32; do
    fil=$work/c${channels}_t${steps}.fil
    files[$channels,$steps]=$fil
    "$python" "$here/make_filterbank.py" "$fil" "$channels" "$steps"
    tones=${fil%.fil}.tones
    if [[ -n $turbo ]]; then "$python" "$work/h5.py" "$fil" "${fil%.fil}.h5" >/dev/null 2>&1; fi
    for drift in 1 4 10; do
      out=$work/v_${channels}_${steps}_${drift}
      v1=$(best_run "$fil" -o "$out" --max-drift "$drift" --jobs 1 --no-pictures)
      vscore=$("$python" "$work/score.py" "$tones" "$out/hits.dat" "$steps")
      vp=$(best_run "$fil" -o "$out" --max-drift "$drift" --jobs 1)
      tcol=-; twhole=-; tmb=-; ratio=-; whole_ratio=-; tscore=-
      vsec=${v1% *}; vrss=${v1#* }
      if [[ -n $turbo ]]; then
        tout=$work/t_${channels}_${steps}_${drift}
        mkdir -p "$tout"
        tsec=$(NUMBA_NUM_THREADS=1 OMP_NUM_THREADS=1 /usr/bin/time -o "$work/rss" -f '%e %M' \
          "$python" "$work/turbo.py" "${fil%.fil}.h5" "$drift" "$tout" 2>/dev/null | tail -1)
        read -r twhole trss < <(tail -1 "$work/rss")
        tcol=$tsec; tmb=$((trss / 1024))
        ratio=$(awk -v t="$tsec" -v v="$vsec" 'BEGIN { printf "%.1fx", t / v }')
        whole_ratio=$(awk -v t="$twhole" -v v="$vsec" 'BEGIN { printf "%.1fx", t / v }')
        tscore=$("$python" "$work/score.py" "$tones" "$tout"/*.dat "$steps")
      fi
      printf '%-8s %-5s %-5s | %-15s %-9s | %-13s %-8s %-7s | %-7s %-7s | %s ; %s\n' \
        "$channels" "$steps" "$drift" "$vsec, $((vrss / 1024))" "${vp% *}" "$tcol" "$twhole" \
        "$tmb" "$ratio" "$whole_ratio" "$vscore" "$tscore"
    done
  done
done

echo
echo "velnard-search on more threads (--no-pictures; wall seconds, best of $rounds):"
printf '%-8s %-5s %-5s |' channels steps drift
for j in 1 2 4 "$jobs"; do printf ' %-7s' "$j jobs"; done
echo
for steps in 16 32; do
  for drift in 1 4 10; do
    printf '%-8s %-5s %-5s |' 1048576 "$steps" "$drift"
    for j in 1 2 4 "$jobs"; do
      t=$(best_run "${files[1048576,$steps]}" -o "$work/j" --max-drift "$drift" --jobs "$j" \
            --no-pictures)
      printf ' %-7s' "${t% *}"
    done
    echo
  done
done
