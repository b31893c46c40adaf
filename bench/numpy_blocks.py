#!/usr/bin/env python3
"""The block computations of a VELNARD replay written with numpy, as a yardstick.

Reads an unsigned 8-bit mono WAV, cuts it into blocks as the default settings
do (SAMPLES 8192 plus the 200 bytes before the transforms), and for every
block computes what VELNARD computes: the mean and variance of the block, the
power spectra of its four 2048-sample chunks (numpy's real-input FFT) summed
into the accumulator, and the carriers by a sliding-window z-score (window
101, trigger 4, with running sums). It draws nothing and writes nothing.
Prints the blocks per second; making the blocks from the file is not timed.

    bench/numpy_blocks.py RECORDING.wav [REPEATS]
"""
import sys
import time
import wave

import numpy as np

SAMPLES = 8192
OFFSET = 200
CHUNK = 2048
BINS = 1024
BANDWIDTH = 101
TRIGGER = 4.0


def blocks_of(path):
    with wave.open(path, "rb") as recording:
        if recording.getsampwidth() != 1 or recording.getnchannels() != 1:
            sys.exit(f"{path}: not unsigned 8-bit mono")
        data = np.frombuffer(recording.readframes(recording.getnframes()), dtype=np.uint8)
    size = SAMPLES + OFFSET
    count = len(data) // size
    return data[: count * size].reshape(count, size)


def detect(accumulator):
    """Marks every candidate bin of a window whose z-score passes the trigger."""
    bins = accumulator[1:].astype(np.float64)  # bins 1..1024
    sums = np.concatenate(([0.0], np.cumsum(bins)))
    squares = np.concatenate(([0.0], np.cumsum(bins * bins)))
    starts = np.arange(1, BINS + 1 - BANDWIDTH)  # window i: bins i + 1 .. i + B
    total = sums[starts + BANDWIDTH] - sums[starts]
    total_squares = squares[starts + BANDWIDTH] - squares[starts]
    mean = total / BANDWIDTH
    deviation = np.sqrt(np.maximum(total_squares - total * mean, 0.0) / (BANDWIDTH - 1))
    candidate = bins[starts + (BANDWIDTH + 1) // 2 - 1]
    with np.errstate(divide="ignore", invalid="ignore"):
        z = np.where(deviation > 0, (candidate - mean) / deviation, 0.0)
    marked = (z > TRIGGER) & (candidate > mean)
    strongest = int(starts[np.argmax(np.where(marked, z, -np.inf))] + (BANDWIDTH + 1) // 2) \
        if marked.any() else 0
    return marked, strongest


def run(blocks):
    accumulator = np.zeros(BINS + 1, dtype=np.float32)
    strongest = 0
    for block in blocks:
        samples = block[:SAMPLES]
        mean = samples.mean(dtype=np.float64)
        variance = samples.var(dtype=np.float64)
        chunks = block[OFFSET:].reshape(SAMPLES // CHUNK, CHUNK) - mean
        spectra = np.fft.rfft(chunks, axis=1)
        power = (spectra.real ** 2 + spectra.imag ** 2)[:, :BINS].sum(axis=0)
        accumulator[1:] += power.astype(np.float32)
        _, strongest = detect(accumulator)
        del variance
    return strongest


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    blocks = blocks_of(sys.argv[1])
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    best = None
    for _ in range(repeats):
        start = time.perf_counter()
        run(blocks)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    print(f"numpy: {len(blocks)} blocks in {best:.3f} s: {len(blocks) / best:.0f} blocks/s")


if __name__ == "__main__":
    main()
