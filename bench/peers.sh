#!/bin/sh
# Side by side on this machine, in one run: modplay --wav (48 kHz) and --native against
# openmpt123 and xmp rendering the same module to a WAV file, per module: CPU and wall seconds
# and peak memory, medians of RUNS runs. Then the intro's own figures: headless 30 cycles of the
# show with music and no output, --capture of 700 frames, and the window's CPU time per presented
# frame beside a minimal SDL program's (bench/floor/sdl_floor.cpp) at 1280x960 under Xvfb.
# Usage: bench/peers.sh [--base DIR] [DIR]
#   DIR holds kelvado and modplay (default build/release); --base DIR adds a column for other
#   binaries (the same figures from an earlier build). Modules: kelvado.mod and
#   [468]ch-*.mod in TESTDATA (default build/testdata, from scripts/fetch-test-modules). RUNS
#   (default 5) sets the number of runs. The song column is ours, then xmp's length in seconds.
#   MODULES_ONLY=1 stops after the module table.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
base=""
if [ "${1:-}" = "--base" ]; then base=$(cd "$2" && pwd); shift 2; fi
ours=$(cd "${1:-$root/build/release}" && pwd)
runs=${RUNS:-5}
for tool in openmpt123 xmp /usr/bin/time; do
  command -v "$tool" >/dev/null 2>&1 || { echo "peers: $tool is not installed"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# once NAME CMD...: one run of CMD, its "wall user sys rss" line added to the runs of NAME
once() {
  name=$1
  shift
  /usr/bin/time -f '%e %U %S %M' -o "$work/t" "$@" >/dev/null 2>&1 </dev/null
  cat "$work/t" >>"$work/runs-$name"
}
# summary NAME: wall, cpu (user + sys) and peak MiB of NAME's runs, each a median; then forgets them
summary() {
  med() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
  wall=$(awk '{print $1}' "$work/runs-$1" | med)
  cpu=$(awk '{print $2 + $3}' "$work/runs-$1" | med)
  rss=$(awk '{printf "%.1f\n", $4 / 1024}' "$work/runs-$1" | med)
  rm -f "$work/runs-$1"
  echo "$wall $cpu $rss"
}
# measure CMD...: RUNS runs of CMD, summarised
measure() {
  i=0
  while [ $i -lt "$runs" ]; do
    once one "$@"
    i=$((i + 1))
  done
  summary one
}
col() { printf ' %6.3f %6.3f %5.1f' $1 $2 $3; }

echo "# module renders to WAV: wall s, cpu s, peak MiB (medians of $runs)"
printf '%-34s' module
[ -n "$base" ] && printf ' %-20s' "base --wav"
printf ' %-20s %-20s %-20s %-20s %-12s %s\n' "ours --wav" "ours --native" openmpt123 xmp \
  "song s" "wav/xmp wall, wav/openmpt cpu, xmp/native wall"
set -- "$root/kelvado.mod" "${TESTDATA:-$root/build/testdata}"/[468]ch-*.mod
for m in "$@"; do
  [ -s "$m" ] || continue
  cp "$m" "$work/song.mod"
  printf '%-34s' "$(basename "$m")"
  # The programs take turns, so that each meets the same load on a shared machine.
  i=0
  while [ $i -lt "$runs" ]; do
    [ -n "$base" ] && once base "$base/modplay" --wav "$work/b.wav" "$work/song.mod"
    once wav "$ours/modplay" --wav "$work/o.wav" "$work/song.mod"
    once native "$ours/modplay" --native --wav "$work/n.wav" "$work/song.mod"
    once openmpt openmpt123 --render --no-float --samplerate 48000 --force "$work/song.mod"
    once xmp xmp -q -f 48000 -o "$work/x.wav" "$work/song.mod"
    i=$((i + 1))
  done
  [ -n "$base" ] && col $(summary base)
  o=$(summary wav) n=$(summary native) p=$(summary openmpt) x=$(summary xmp)
  col $o; col $n; col $p; col $x
  seconds() { echo "$(stat -c %s "$1") 44" | awk '{printf "%6.1f", ($1 - $2) / 192000}'; }
  printf ' %s %s' "$(seconds "$work/o.wav")" "$(seconds "$work/x.wav")"
  echo "$o $n $p $x" | awk '{printf "   %.2f  %.2f  %.2f\n", $1 / $10, $2 / $8, $10 / $4}'
done

[ -n "${MODULES_ONLY:-}" ] && exit 0
echo
echo "# the intro: wall s, cpu s, peak MiB (medians of $runs)"
cp "$root/kelvado.mod" "$work/kelvado.mod"
intro() { # BIN KEYS ARGS...: kelvado in the work folder with KEYS on its input
  bin=$1 keys=$2
  shift 2
  (cd "$work" && printf '%s' "$keys" >keys && measure sh -c "exec \"$bin\" $* <keys")
}
printf '%-44s' figure
[ -n "$base" ] && printf ' %-20s' base
printf ' %-20s\n' ours
for figure in "headless 30 cycles (20122 frames), music|y2|--headless --frames 20122" \
  "--capture 700 frames|n|--headless --frames 700 --capture cap"; do
  name=${figure%%|*} rest=${figure#*|}
  keys=${rest%%|*} args=${rest#*|}
  printf '%-44s' "$name"
  if [ -n "$base" ]; then rm -rf "$work/cap"; col $(intro "$base/kelvado" "$keys" $args); fi
  rm -rf "$work/cap"
  col $(intro "$ours/kelvado" "$keys" $args)
  echo
done

# The window: CPU per presented frame = (windowed CPU - headless CPU) / frames that changed.
if command -v xvfb-run >/dev/null 2>&1 && pkg-config --exists sdl2; then
  c++ -O2 "$root/bench/floor/sdl_floor.cpp" $(pkg-config --cflags --libs sdl2) -o "$work/floor"
  rm -rf "$work/cap"
  (cd "$work" && printf n | "$ours/kelvado" --headless --frames 700 --capture cap >/dev/null)
  shown=$(cd "$work/cap" && md5sum frame-* | awk '$1 != last {n++} {last = $1} END {print n}')
  xvfb() { xvfb-run -a -s "-screen 0 1600x1200x24" "$@"; }
  window() { # BIN: ms of CPU per presented frame
    printf n >"$work/keys"
    w=$(measure env SDL_AUDIODRIVER=dummy xvfb-run -a -s "-screen 0 1600x1200x24" \
      sh -c "cd \"$work\" && exec \"$1\" --frames 700 --scale 4 <keys")
    h=$(intro "$1" n --headless --frames 700)
    echo "$w $h" | awk -v n="$shown" '{printf "%.2f", ($2 - $5) * 1000 / n}'
  }
  floor=$(xvfb "$work/floor" 300 1280 960 | awk '{print $1}')
  linear=$(SDL_RENDER_SCALE_QUALITY=linear xvfb "$work/floor" 300 1280 960 | awk '{print $1}')
  printf '%-44s' "window 1280x960, ms cpu per presented frame"
  [ -n "$base" ] && printf ' %20s' "$(window "$base/kelvado")"
  printf ' %20s   floor %s (nearest), %s (linear); %s frames shown of 700\n' \
    "$(window "$ours/kelvado")" "$floor" "$linear" "$shown"
else
  echo "window: needs xvfb-run and SDL2's development files"
fi
