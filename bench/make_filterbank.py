#!/usr/bin/env python3
"""Writes a SIGPROC filterbank of chi-square noise with drifting carriers, and the list of
carriers beside it (NAME.tones: channel, drift in Hz/s, SNR expected over the whole file).

  make_filterbank.py OUT.fil CHANNELS STEPS [SEED]

The header is a Breakthrough Listen fine-resolution file's: 2.79 Hz channels, 18.25 s
spectra. Carriers are spread over the band at drifts up to 0.9 Hz/s either way (every
search from 1 Hz/s up can find them), at an SNR of 25 to 60 over the file."""
import struct
import sys

import numpy as np

FOFF_MHZ = -2.7939677238464355e-06
TSAMP_S = 18.253611008
FCH1_MHZ = 1420.5


def keyword(name):
    return struct.pack('<i', len(name)) + name.encode()


def header(channels):
    h = keyword('HEADER_START')
    for name, value in [('telescope_id', 6), ('machine_id', 10), ('data_type', 1),
                        ('nbits', 32), ('nchans', channels), ('nifs', 1), ('nbeams', 1),
                        ('ibeam', 1)]:
        h += keyword(name) + struct.pack('<i', value)
    h += keyword('source_name') + keyword('SYNTHETIC')
    h += keyword('rawdatafile') + keyword('synthetic.raw')
    for name, value in [('fch1', FCH1_MHZ), ('foff', FOFF_MHZ), ('tsamp', TSAMP_S),
                        ('tstart', 60000.0), ('src_raj', 171010.0), ('src_dej', 121010.0),
                        ('az_start', 0.0), ('za_start', 0.0)]:
        h += keyword(name) + struct.pack('<d', value)
    return h + keyword('HEADER_END')


def main():
    out, channels, steps = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rng = np.random.default_rng(int(sys.argv[4]) if len(sys.argv) > 4 else 1)
    looks = 16
    data = rng.chisquare(2 * looks, size=(steps, channels)).astype(np.float32)
    sigma = np.sqrt(4 * looks)
    per_step_hz = abs(FOFF_MHZ) * 1e6 / TSAMP_S  # one channel per spectrum, in Hz/s
    count = 16
    tones = []
    margin = 64
    for k in range(count):
        channel = margin + (channels - 2 * margin) * (k + 0.5) / count
        drift = rng.uniform(-0.9, 0.9)
        snr = rng.uniform(25, 60)
        amplitude = snr / np.sqrt(steps)  # in noise sigmas per spectrum
        for t in range(steps):
            c = int(round(channel + drift / per_step_hz * t * np.sign(FOFF_MHZ)))
            if 0 <= c < channels:
                data[t, c] += amplitude * sigma
        tones.append((int(round(channel)), drift, snr))
    with open(out, 'wb') as f:
        f.write(header(channels))
        f.write(data.astype('<f4').tobytes())
    with open(out.rsplit('.', 1)[0] + '.tones', 'w') as f:
        for channel, drift, snr in tones:
            f.write('%d %.6f %.1f\n' % (channel, drift, snr))


if __name__ == '__main__':
    main()
