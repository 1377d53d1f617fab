#!/usr/bin/python3
"""The sound check of our module: renders it with modplay --wav and with openmpt123 at 48 kHz,
measures both with tools/compose/measure.py and fails when ours is past its limits (loudness,
peak, clicks, DC, energy below 40 Hz; see measure.py for the definitions and the limits).

usage: sound_check.py MODPLAY MODULE

Exit 0 within the limits, 1 past them or when a render fails, 77 (skipped) without openmpt123.
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools',
                                'compose'))
import measure  # noqa: E402


def render(command, what):
    run = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if run.returncode != 0:
        print(f'{what} failed ({run.returncode}): {run.stderr.strip()}')
        sys.exit(1)


def main(argv):
    if len(argv) != 3:
        print(__doc__)
        return 2
    modplay, module = argv[1], argv[2]
    openmpt = shutil.which('openmpt123')
    if openmpt is None:
        print('openmpt123 is not installed (scripts/bootstrap installs it); skipped')
        return 77
    with tempfile.TemporaryDirectory() as work:
        ours_wav = os.path.join(work, 'ours.wav')
        render([modplay, '--wav', ours_wav, module], 'modplay --wav')
        # openmpt123 writes its render beside the module, as MODULE.wav.
        copy = os.path.join(work, 'song.mod')
        shutil.copyfile(module, copy)
        render([openmpt, '--quiet', '--render', '--samplerate', '48000', '--no-float', copy],
               'openmpt123 --render')
        ours = measure.figures(*measure.read_wav(ours_wav))
        reference = measure.figures(*measure.read_wav(copy + '.wav'))
    measure.print_table([('modplay', ours), ('openmpt123', reference)])
    problems = measure.failures(ours, reference)
    for p in problems:
        print('past the limit:', p)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
