#!/bin/sh
# Times a whole-song render to WAV by modplay against openmpt123 --render (48 kHz, 16-bit),
# module by module; both stop where the song first comes back to a row it has played.
# Usage: bench/render_compare.sh MODPLAY [MODULE...]
#   (default modules: kelvado.mod and build/testdata/*.mod)
set -u
modplay=${1:?usage: render_compare.sh MODPLAY [MODULE...]}
shift
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -gt 0 ] || set -- "$root/kelvado.mod" "$root"/build/testdata/[468]ch-*.mod
command -v openmpt123 >/dev/null 2>&1 || { echo "render_compare: openmpt123 is not installed"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

seconds() { # the wall-clock seconds a command takes
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
length() { # a WAV's length in seconds (16-bit stereo 48 kHz, 44-byte header)
  echo "scale=1; ($(stat -c %s "$1") - 44) / 192000" | bc
}

printf '%-40s %10s %10s %10s %10s\n' module song_s modplay_s openmpt_s ratio
for m in "$@"; do
  [ -s "$m" ] || continue
  cp "$m" "$work/song.mod"
  ours=$(seconds "$modplay" --wav "$work/ours.wav" "$work/song.mod")
  peer=$(seconds openmpt123 --render --no-float --samplerate 48000 --force "$work/song.mod")
  printf '%-40s %10s %10.2f %10.2f %10.2f\n' "$(basename "$m")" "$(length "$work/ours.wav")" \
    "$ours" "$peer" "$(echo "$ours / $peer" | bc -l)"
done
