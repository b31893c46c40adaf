#!/usr/bin/env python3
"""Writes an hour of receiver audio as the card samples it: unsigned 8-bit mono at 8192 Hz,
Gaussian noise of 10 steps and a carrier of AMPLITUDE steps that falls at DRIFT Hz/s while
a source crosses the beam (TRANSIT seconds, in the middle of the hour).

  make_sky_audio.py OUT.wav AMPLITUDE [DRIFT_HZ_PER_S] [TRANSIT_S] [SECONDS]"""
import sys
import wave

import numpy as np


def main():
    out, amplitude = sys.argv[1], float(sys.argv[2])
    drift = float(sys.argv[3]) if len(sys.argv) > 3 else 0.1221
    transit = float(sys.argv[4]) if len(sys.argv) > 4 else 1201.3
    seconds = float(sys.argv[5]) if len(sys.argv) > 5 else 3600.0
    rate = 8192
    rng = np.random.default_rng(11)
    start = (seconds - transit) / 2
    with wave.open(out, 'wb') as w:
        w.setnchannels(1)
        w.setsampwidth(1)
        w.setframerate(rate)
        block = rate * 60
        for first in range(0, int(seconds * rate), block):
            n = min(block, int(seconds * rate) - first)
            t = (first + np.arange(n)) / rate
            x = 10.0 * rng.standard_normal(n)
            on = (t >= start) & (t < start + transit)
            u = t[on] - start
            x[on] += amplitude * np.sin(2 * np.pi * (1000.0 * u - 0.5 * drift * u * u))
            w.writeframes(np.clip(np.round(128 + x), 0, 255).astype(np.uint8).tobytes())


if __name__ == '__main__':
    main()
