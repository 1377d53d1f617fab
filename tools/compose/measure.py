#!/usr/bin/python3
"""Listen by numbers: loudness, clipping and tempo of a rendered module.

usage: measure.py FILE.wav [SECTION_START_SECONDS ...]

Reads a 16-bit or 32-bit float stereo WAV (openmpt123 --render --no-float, or modplay --wav),
prints the peak and the count of samples at full scale, the RMS of each section per side, and
the beat rate of each section found from the spacing of onsets (autocorrelation of the rise of
a 10 ms energy envelope).
"""
import struct
import sys

import numpy as np


def read_wav(path):
    data = open(path, 'rb').read()
    pos, fmt, frames = 12, None, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if tag == b'fmt ':
            fmt = struct.unpack('<HHIIHH', body[:16])
        elif tag == b'data':
            frames = body
        pos += 8 + size + (size & 1)
    kind, channels, rate, _, _, bits = fmt
    if kind == 3 or (kind == 0xFFFE and bits == 32):
        x = np.frombuffer(frames, dtype='<f4').astype(np.float64)
    else:
        x = np.frombuffer(frames, dtype='<i2').astype(np.float64) / 32768.0
    return x.reshape(-1, channels), rate


def db(v):
    return 20 * np.log10(max(v, 1e-9))


def beat_bpm(mono, rate):
    hop = rate // 100
    n = len(mono) // hop
    energy = np.sqrt((mono[:n * hop].reshape(n, hop) ** 2).mean(axis=1))
    flux = np.maximum(np.diff(np.log(energy + 1e-4)), 0)
    flux -= flux.mean()
    ac = np.correlate(flux, flux, 'full')[len(flux) - 1:]
    lags = np.arange(len(ac)) / 100.0  # seconds
    # The strongest periodicity between 0.4 s and 0.6 s is the beat (100..150 BPM).
    window = (lags >= 0.4) & (lags <= 0.6)
    best = lags[window][np.argmax(ac[window])]
    # refine with a parabola through the peak
    i = int(round(best * 100))
    a, b, c = ac[i - 1], ac[i], ac[i + 1]
    shift = 0.5 * (a - c) / (a - 2 * b + c) if (a - 2 * b + c) != 0 else 0
    return 60.0 / ((i + shift) / 100.0)


def main():
    x, rate = read_wav(sys.argv[1])
    cuts = [float(s) for s in sys.argv[2:]] or [0.0]
    total = len(x) / rate
    print(f'{sys.argv[1]}: {total:.2f} s at {rate} Hz')
    peak = np.abs(x).max()
    print(f'peak {peak:.3f} ({db(peak):.1f} dBFS), samples at full scale: '
          f'{int((np.abs(x) >= 0.9999).sum())}')
    bounds = cuts + [total]
    print('section      start   len   RMS L   RMS R   RMS all   beat BPM')
    for k in range(len(cuts)):
        a, b = int(bounds[k] * rate), int(bounds[k + 1] * rate)
        seg = x[a:b]
        rl, rr = np.sqrt((seg ** 2).mean(axis=0))
        rall = np.sqrt((seg ** 2).mean())
        bpm = beat_bpm(seg.mean(axis=1), rate) if b - a > 4 * rate else float('nan')
        print(f'{k:7d} {bounds[k]:9.2f} {bounds[k + 1] - bounds[k]:6.2f} {db(rl):7.1f} '
              f'{db(rr):7.1f} {db(rall):9.1f} {bpm:10.1f}')


if __name__ == '__main__':
    main()
