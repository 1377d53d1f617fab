#!/usr/bin/python3
"""Listen by numbers: loudness, faults and tempo of a rendered module.

usage: measure.py FILE.wav [SECTION_START_SECONDS ...]
       measure.py FILE.wav --against REFERENCE.wav [--check]

Reads a 16-bit or 32-bit float stereo WAV (modplay --wav, kelvado --wav, or
openmpt123 --render --no-float). The first form prints the sound figures below, then the RMS of
each section per side and the beat rate of each section found from the spacing of onsets
(autocorrelation of the rise of a 10 ms energy envelope).

The second form prints the figures of FILE beside those of REFERENCE (the same module rendered
by another player); with --check it exits 1 when FILE is past the limits in LIMITS.

Sound figures, all over both sides:
  RMS, peak     dBFS; full scale is 32768 for 16-bit data.
  clicks        per side, the second difference d[n] = x[n+1] - 2 x[n] + x[n-1] is an outlier
                where |d[n]| exceeds 8 times the RMS of d over the 20 ms around n and 1/128 of
                full scale; outliers less than 1 ms apart are one click. The count is summed
                over both sides. A smooth signal has a small second difference; a step or a
                corner (a cut, a loop seam, a jump in volume) stands out from its surroundings,
                and the floor leaves out corners too small to hear. On the module of
                2026-12-13 this gives 732 (modplay) and 27 (openmpt123), and 37 after dropping
                its note cuts and adding the loop words, where the issue that set these limits
                measured 874, 51 and 39.
  DC            the mean of each side over consecutive whole seconds; the largest magnitude,
                in 16-bit steps.
  below 40 Hz   the share of the energy below 40 Hz in the spectrum of the whole file, dB.
"""
import struct
import sys

import numpy as np

CLICK_FACTOR = 8.0
CLICK_WINDOW_S = 0.020
CLICK_FLOOR = 1.0 / 128
CLICK_GAP_S = 0.001
LOW_HZ = 40.0

# The sound check's limits: absolute ones on FILE, and ones relative to REFERENCE.
LIMITS = {
    'rms_min_db': -16.0,
    'peak_max_db': -0.5,     # nothing reaches full scale
    # Four 8-bit voices at full volume and full scale, in phase, reach -3.2 dBFS through the
    # GF1 (each -13.3 dBFS on its near side and -17.9 on the other), so that is as close to full
    # scale as a 4-channel module can get: the peak is to come within 3 dB of it.
    'peak_min_db': -6.0,
    'clicks_ratio': 1.5,     # clicks <= 1.5 x the reference's
    'dc_ratio': 2.0,         # largest 1 s DC <= 2 x the reference's
    'low_share_db': 1.0,     # energy below 40 Hz within 1 dB of the reference's share
}


def read_wav(path):
    data = open(path, 'rb').read()
    if data[:4] != b'RIFF' or data[8:12] != b'WAVE':
        raise ValueError(f'{path}: not a WAV file')
    pos, fmt, frames = 12, None, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if tag == b'fmt ':
            fmt = struct.unpack('<HHIIHH', body[:16])
        elif tag == b'data':
            frames = body
        pos += 8 + size + (size & 1)
    if fmt is None or frames is None:
        raise ValueError(f'{path}: no fmt or data chunk')
    kind, channels, rate, _, _, bits = fmt
    if kind == 3 or (kind == 0xFFFE and bits == 32):
        x = np.frombuffer(frames, dtype='<f4').astype(np.float64)
    elif bits == 16:
        x = np.frombuffer(frames[:len(frames) // 2 * 2], dtype='<i2').astype(np.float64) / 32768.0
    else:
        raise ValueError(f'{path}: {bits}-bit data is not read')
    return x[:len(x) // channels * channels].reshape(-1, channels), rate


def db(v):
    return 20 * np.log10(max(v, 1e-9))


def click_times(x, rate):
    """Start times in seconds of the clicks of every side, as defined above."""
    times = []
    half = int(CLICK_WINDOW_S * rate) // 2
    for side in x.T:
        d = side[2:] - 2 * side[1:-1] + side[:-2]
        energy = np.concatenate(([0.0], np.cumsum(d * d)))
        n = np.arange(len(d))
        lo, hi = np.clip(n - half, 0, len(d)), np.clip(n + half, 0, len(d))
        local = np.sqrt((energy[hi] - energy[lo]) / (2 * half))
        outliers = np.flatnonzero(np.abs(d) > np.maximum(CLICK_FACTOR * local, CLICK_FLOOR))
        if len(outliers) == 0:
            continue
        first = np.concatenate(([True], np.diff(outliers) > CLICK_GAP_S * rate))
        times.extend((outliers[first] + 1) / rate)
    return sorted(times)


def largest_dc(x, rate):
    seconds = len(x) // rate
    if seconds == 0:
        return abs(x.mean(axis=0)).max() * 32768
    means = x[:seconds * rate].reshape(seconds, rate, -1).mean(axis=1)
    return np.abs(means).max() * 32768


def low_share_db(x, rate):
    power = (np.abs(np.fft.rfft(x, axis=0)) ** 2).sum(axis=1)
    freqs = np.fft.rfftfreq(len(x), 1.0 / rate)
    return 10 * np.log10(max(power[freqs < LOW_HZ].sum(), 1e-30) / max(power.sum(), 1e-30))


def figures(x, rate):
    return {
        'seconds': len(x) / rate,
        'rms_db': db(np.sqrt((x ** 2).mean())),
        'peak_db': db(np.abs(x).max()),
        'clicks': len(click_times(x, rate)),
        'dc': largest_dc(x, rate),
        'low_share_db': low_share_db(x, rate),
    }


def failures(ours, reference):
    """The limits that `ours` is past, as text; the relative ones only with a reference."""
    out = []
    if ours['rms_db'] < LIMITS['rms_min_db']:
        out.append(f"RMS {ours['rms_db']:.1f} dBFS is below {LIMITS['rms_min_db']}")
    if ours['peak_db'] > LIMITS['peak_max_db']:
        out.append(f"peak {ours['peak_db']:.1f} dBFS is above {LIMITS['peak_max_db']}")
    if ours['peak_db'] < LIMITS['peak_min_db']:
        out.append(f"peak {ours['peak_db']:.1f} dBFS is below {LIMITS['peak_min_db']}")
    if reference:
        if ours['clicks'] > LIMITS['clicks_ratio'] * reference['clicks']:
            out.append(f"{ours['clicks']} clicks, more than {LIMITS['clicks_ratio']} x "
                       f"{reference['clicks']}")
        if ours['dc'] > LIMITS['dc_ratio'] * reference['dc']:
            out.append(f"largest 1 s DC {ours['dc']:.0f}, more than {LIMITS['dc_ratio']} x "
                       f"{reference['dc']:.0f}")
        if abs(ours['low_share_db'] - reference['low_share_db']) > LIMITS['low_share_db']:
            out.append(f"energy below 40 Hz {ours['low_share_db']:.1f} dB, more than "
                       f"{LIMITS['low_share_db']} dB from {reference['low_share_db']:.1f} dB")
    return out


ROWS = [('length, s', 'seconds', '{:.1f}'), ('RMS, dBFS', 'rms_db', '{:.1f}'),
        ('peak, dBFS', 'peak_db', '{:.1f}'), ('clicks', 'clicks', '{:d}'),
        ('largest 1 s DC', 'dc', '{:.0f}'), ('energy below 40 Hz, dB', 'low_share_db', '{:.1f}')]


def print_table(columns):
    """columns: (title, figures) pairs, printed side by side."""
    print('| measure | ' + ' | '.join(title for title, _ in columns) + ' |')
    print('|---|' + '---|' * len(columns))
    for label, key, form in ROWS:
        print(f'| {label} | ' + ' | '.join(form.format(f[key]) for _, f in columns) + ' |')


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


def sections(path, x, rate, cuts):
    total = len(x) / rate
    print(f'{path}: {total:.2f} s at {rate} Hz, samples at full scale: '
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


def main(argv):
    if len(argv) < 2 or argv[1] in ('-h', '--help'):
        print(__doc__)
        return 0 if len(argv) >= 2 else 2
    x, rate = read_wav(argv[1])
    ours = figures(x, rate)
    if '--against' in argv:
        if argv.index('--against') + 1 >= len(argv):
            print('--against needs a WAV file')
            return 2
        ref_path = argv[argv.index('--against') + 1]
        reference = figures(*read_wav(ref_path))
        print_table([(argv[1], ours), (ref_path, reference)])
        if '--check' in argv:
            problems = failures(ours, reference)
            for p in problems:
                print('past the limit:', p)
            return 1 if problems else 0
        return 0
    print_table([(argv[1], ours)])
    sections(argv[1], x, rate, [float(s) for s in argv[2:]] or [0.0])
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
