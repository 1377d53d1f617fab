#!/usr/bin/python3
"""modplay's sound beside openmpt123's, module by module: both render the first song once to a
16-bit 48 kHz WAV (openmpt123 --batch --quiet --render --no-float --samplerate 48000 --ctl
play.at_end=stop, with the same stereo separation), then per module:
  corr   the correlation of the two mono mixes' loudness envelopes (RMS over 50 ms windows);
  ours, mpt  each render's level (RMS of the mono mix, dBFS) and its length in seconds;
  held   the largest difference, over every 10-second stretch and both channels, between the
         mixes' means (ours scaled to openmpt123's loudness), in 16-bit units: a level held after
         a sample has ended shows here.
Then the median correlation and the modules under 0.95.
Usage: bench/sound_compare.py MODPLAY [--stereo PERCENT] [MODULE...]
  (default modules: kelvado.mod and build/testdata/*.mod; numpy needed)"""
import os
import subprocess
import sys
import tempfile
import wave

import numpy as np

WINDOW = 2400  # 50 ms at 48 kHz
STRETCH = 480000  # 10 s


def read(path):
    with wave.open(path) as w:
        return np.frombuffer(w.readframes(w.getnframes()), dtype=np.int16).reshape(-1, 2).astype(float)


def envelope(mono):
    n = len(mono) // WINDOW
    return np.sqrt((mono[: n * WINDOW].reshape(n, WINDOW) ** 2).mean(axis=1))


def compare(modplay, module, stereo, work):
    song = os.path.join(work, "song.mod")
    with open(module, "rb") as src, open(song, "wb") as dst:
        dst.write(src.read())
    ours, theirs = os.path.join(work, "ours.wav"), song + ".wav"
    for path in (ours, theirs):
        if os.path.exists(path):
            os.remove(path)
    args = [modplay, "--wav", ours, song] + (["--stereo", str(stereo)] if stereo is not None else [])
    if subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
        return None
    peer = ["openmpt123", "--batch", "--quiet", "--render", "--force", "--no-float",
            "--samplerate", "48000", "--ctl", "play.at_end=stop", "--subsong", "0"]
    if stereo is not None:
        peer += ["--stereo", str(stereo)]
    subprocess.run(peer + [song], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    a, b = read(ours), read(theirs)
    n = min(len(a), len(b))
    ea, eb = envelope(a[:n].mean(axis=1)), envelope(b[:n].mean(axis=1))
    corr = float(np.corrcoef(ea, eb)[0, 1]) if ea.std() > 0 and eb.std() > 0 else float("nan")
    rms_a = np.sqrt((a[:n].mean(axis=1) ** 2).mean())
    rms_b = np.sqrt((b[:n].mean(axis=1) ** 2).mean())
    scale = rms_b / rms_a if rms_a > 0 else 1.0
    held = 0.0
    for start in range(0, n, STRETCH):
        part = slice(start, min(n, start + STRETCH))
        if part.stop - part.start < STRETCH // 2:
            break
        held = max(held, float(np.abs(a[part].mean(axis=0) * scale - b[part].mean(axis=0)).max()))
    db = lambda r: 20 * np.log10(max(r, 1e-9) / 32768)
    return corr, db(rms_a), db(rms_b), len(a) / 48000, len(b) / 48000, held


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__)
        return 2
    modplay, stereo = os.path.abspath(args.pop(0)), None
    if args[:1] == ["--stereo"]:
        stereo = int(args[1])
        args = args[2:]
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    modules = args or [os.path.join(root, "kelvado.mod")] + sorted(
        os.path.join(root, "build/testdata", f) for f in os.listdir(os.path.join(root, "build/testdata"))
        if f.endswith(".mod"))
    print("%-46s %6s %7s %7s %8s %8s %6s" % ("module", "corr", "ours", "mpt", "ours s", "mpt s", "held"))
    corrs, low = [], []
    with tempfile.TemporaryDirectory() as work:
        for m in modules:
            result = compare(modplay, m, stereo, work)
            if result is None:
                print("%-46s modplay does not play it" % os.path.basename(m)[:46])
                continue
            corr, la, lb, sa, sb, held = result
            corrs.append(corr)
            if not corr >= 0.95:
                low.append(os.path.basename(m))
            print("%-46s %6.3f %7.1f %7.1f %8.2f %8.2f %6.0f" % (os.path.basename(m)[:46], corr, la, lb, sa, sb, held))
    print("median correlation %.3f over %d modules; under 0.95: %s" %
          (float(np.nanmedian(corrs)), len(corrs), ", ".join(low) or "none"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
