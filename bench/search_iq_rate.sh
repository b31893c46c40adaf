#!/usr/bin/env bash
# velnard-search on wideband IQ: how long an hour of 2.4 MS/s takes, in two parts measured
# apart so that no 17 GB file is kept: the spectra, made from SECONDS of cu8 SigMF (noise and
# a drifting carrier) and scaled to the hour; and the search of an hour's spectra at the
# defaults (2^20 channels of 2.29 Hz, 16 s spectra: 225 of them), from a filterbank of that
# size made by make_filterbank.py.
#
#   bench/search_iq_rate.sh [BUILD] [SECONDS] [JOBS]
set -euo pipefail

build=${1:-build}
seconds=${2:-120}
jobs=${3:-8}
here=$(cd "$(dirname "$0")" && pwd)
search=$build/velnard-search
# shellcheck source=numpy_python.sh
source "$here/numpy_python.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$python" - "$work/iq" "$seconds" <<'PY'
import json, sys
import numpy as np
base, seconds = sys.argv[1], float(sys.argv[2])
rate = 2.4e6
rng = np.random.default_rng(3)
with open(base + '.sigmf-data', 'wb') as f:
    block = int(rate)
    for first in range(0, int(seconds * rate), block):
        t = (first + np.arange(block)) / rate
        z = 0.05 * (rng.standard_normal(block) + 1j * rng.standard_normal(block))
        z += 0.002 * np.exp(2j * np.pi * (250000.0 * t - 0.5 * 0.12 * t * t))
        iq = np.empty(2 * block, dtype=np.uint8)
        iq[0::2] = np.clip(np.round(127.5 + 128 * z.real), 0, 255)
        iq[1::2] = np.clip(np.round(127.5 + 128 * z.imag), 0, 255)
        f.write(iq.tobytes())
json.dump({'global': {'core:datatype': 'cu8', 'core:sample_rate': rate, 'core:version': '1.0.0'},
           'captures': [{'core:sample_start': 0, 'core:frequency': 1420.0e6,
                         'core:datetime': '2001-09-09T01:46:40Z'}],
           'annotations': []}, open(base + '.sigmf-meta', 'w'))
PY
spectra=$( { /usr/bin/time -f '%e %M' "$search" "$work/iq.sigmf-meta" -o "$work/out" --jobs "$jobs" >/dev/null; } 2>&1 | tail -1)
spectra_s=${spectra% *}
echo "spectra of $seconds s of 2.4 MS/s cu8 (with their search): $spectra_s s, $((${spectra#* } / 1024)) MB on $jobs threads"
echo "  the hit: $(cut -d, -f5-7 "$work/out/hits.csv" | tail -n +2 | head -1) (snr, Hz, Hz/s)"
rm -f "$work/iq.sigmf-data"
"$python" "$here/make_filterbank.py" "$work/hour.fil" 1048576 225
search_out=$( { /usr/bin/time -f '%e %M' "$search" "$work/hour.fil" -o "$work/out" --jobs "$jobs" >/dev/null; } 2>&1 | tail -1)
search_s=${search_out% *}
echo "search of an hour's spectra (1048576 channels x 225, to 1 Hz/s): $search_s s, $((${search_out#* } / 1024)) MB"
awk -v a="$spectra_s" -v s="$seconds" -v b="$search_s" \
  'BEGIN { t = a * 3600 / s + b; printf "an hour of 2.4 MS/s: about %.0f s (%.0fx faster than the hour)\n", t, 3600 / t }'
