#!/usr/bin/python3
"""Measures a sinetest WAV: the pitch of the steady tone and the largest sample-to-sample jump
in the steady part and around the volume changes (0.1 s up, 1.1 s down, 1.2 s stop).
Usage: measure.py FILE.wav [expected_hz]"""
import sys
import wave

import numpy as np

path = sys.argv[1]
expected = float(sys.argv[2]) if len(sys.argv) > 2 else 30870 * 934 / 1024 / 64
with wave.open(path) as w:
    rate = w.getframerate()
    data = np.frombuffer(w.readframes(w.getnframes()), dtype='<i2').reshape(-1, 2).astype(float)
left = data[:, 0]


def window(t0, t1):
    return left[int(t0 * rate):int(t1 * rate)]


# Pitch from rising zero crossings, placed by linear interpolation, over 0.3..1.0 s.
steady = window(0.3, 1.0)
i = np.nonzero((steady[:-1] < 0) & (steady[1:] >= 0))[0]
crossings = i + steady[i] / (steady[i] - steady[i + 1])
pitch = rate * (len(crossings) - 1) / (crossings[-1] - crossings[0])
print(f"pitch {pitch:.3f} Hz, expected {expected:.3f} Hz, error {100 * (pitch / expected - 1):+.4f}%")
print(f"steady peak {np.abs(steady).max():.0f}")

def jump(t0, t1):
    return np.abs(np.diff(window(t0, t1))).max()

steady_jump = jump(0.3, 1.0)
print(f"max jump: steady {steady_jump:.0f}")
for name, t0, t1 in (("ramp up", 0.09, 0.15), ("ramp down", 1.09, 1.15), ("stop", 1.19, 1.3)):
    j = jump(t0, t1)
    print(f"max jump: {name} {j:.0f} ({j / steady_jump:.2f} x steady)")
ok = abs(pitch / expected - 1) < 0.005
sys.exit(0 if ok else 1)
