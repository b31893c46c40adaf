#!/usr/bin/env bash
# velnard-search beside turboSETI on the same filterbank files: 2^16 and 2^20 channels, 16
# and 32 spectra, drifts searched to 1, 4 and 10 Hz/s; the time and memory of each, and how
# many of the file's 16 carriers each found (and what else).
#
#   bench/drift_search.sh [BUILD] [JOBS]
#
# turboSETI runs when TURBO_SETI names a checkout of it (and BLIMPY one of blimpy, unless
# the python finds them installed); its search is timed from FindDoppler to the end of
# search(), on one core (n_partitions=1, NUMBA_NUM_THREADS=1), the .h5 it needs made
# beforehand. velnard-search is timed whole (reading, search, tables, pictures), on one
# core and on JOBS threads (default 8). The files are made by make_filterbank.py with a
# python that has numpy (PYTHON, else python3 or /usr/bin/python3), in a folder removed
# at the end.
set -euo pipefail

build=${1:-build}
jobs=${2:-8}
here=$(cd "$(dirname "$0")" && pwd)
search=$build/velnard-search
[[ -x $search ]] || { echo "no $search: build first" >&2; exit 1; }
python=
for p in ${PYTHON:-} python3 /usr/bin/python3; do
  if "$p" -c 'import numpy' 2>/dev/null; then python=$p; break; fi
done
[[ -n $python ]] || { echo "no python with numpy (set PYTHON)" >&2; exit 1; }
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

printf '%-9s %-6s %-6s | %-22s %-8s | %-22s | %s\n' channels steps drift \
  'velnard 1 core s, MB' "${jobs} jobs s" 'turboSETI s, MB' 'found/16 false: velnard, turboSETI'
for channels in 65536 1048576; do
  for steps in 16 32; do
    fil=$work/c${channels}_t${steps}.fil
    "$python" "$here/make_filterbank.py" "$fil" "$channels" "$steps"
    tones=${fil%.fil}.tones
    if [[ -n $turbo ]]; then "$python" "$work/h5.py" "$fil" "${fil%.fil}.h5" >/dev/null 2>&1; fi
    for drift in 1 4 10; do
      out=$work/v_${channels}_${steps}_${drift}
      v1=$( { /usr/bin/time -f '%e %M' "$search" "$fil" -o "$out" --max-drift "$drift" --jobs 1 >/dev/null; } 2>&1 | tail -1)
      vn=$( { /usr/bin/time -f '%e' "$search" "$fil" -o "$out" --max-drift "$drift" --jobs "$jobs" >/dev/null; } 2>&1 | tail -1)
      vscore=$("$python" "$work/score.py" "$tones" "$out/hits.dat" "$steps")
      tcol=-; tscore=-
      if [[ -n $turbo ]]; then
        tout=$work/t_${channels}_${steps}_${drift}
        mkdir -p "$tout"
        tsec=$(NUMBA_NUM_THREADS=1 OMP_NUM_THREADS=1 /usr/bin/time -o "$work/rss" -f '%M' \
          "$python" "$work/turbo.py" "${fil%.fil}.h5" "$drift" "$tout" 2>/dev/null | tail -1)
        trss=$(tail -1 "$work/rss")
        tcol="$tsec s, $((trss / 1024)) MB"
        tscore=$("$python" "$work/score.py" "$tones" "$tout"/*.dat "$steps")
      fi
      vsec=${v1% *}; vrss=${v1#* }
      printf '%-9s %-6s %-6s | %-22s %-8s | %-22s | %s ; %s\n' "$channels" "$steps" "$drift" \
        "$vsec s, $((vrss / 1024)) MB" "$vn s" "$tcol" "$vscore" "$tscore"
    done
  done
done
