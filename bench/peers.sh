#!/bin/sh
# Side by side on this machine, in one run: modplay rendering a module to a 48 kHz WAV against
# openmpt123 and xmp doing the same work (each in batch mode, the first subsong once, to a new
# 16-bit 48 kHz WAV), per module: wall and CPU seconds and peak memory, medians of RUNS runs
# taken in turns, and each WAV's length beside them. Then the intro's own figures: headless 30
# cycles of the show with music and no output, --capture of 700 frames, and the window's CPU
# time per presented frame beside a minimal SDL program's (bench/floor/sdl_floor.cpp) at
# 1280x960 under Xvfb.
# Usage: bench/peers.sh [--base DIR] [DIR [MODULE...]]
#   DIR holds kelvado and modplay (default build/release); --base DIR adds a column for other
#   binaries (the same figures from an earlier build). Modules: the ones named, else kelvado.mod
#   and, from TESTDATA (default build/testdata, from scripts/fetch-test-modules), klovninarki
#   (4 channels), scaveng (6) and dimensio (8). RUNS (default 5) sets the number of runs.
#   MODULES_ONLY=1 stops after the module table.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
base=""
if [ "${1:-}" = "--base" ]; then base=$(cd "$2" && pwd); shift 2; fi
ours=$(cd "${1:-$root/build/release}" && pwd)
[ $# -gt 0 ] && shift
runs=${RUNS:-5}
for tool in openmpt123 xmp python3 /usr/bin/time; do
  command -v "$tool" >/dev/null 2>&1 || { echo "peers: $tool is not installed"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# once NAME CMD...: one run of CMD, its "wall user sys rss" line added to the runs of NAME:
# seconds to the microsecond (time(1) gives hundredths, too coarse for a 50 ms render), and the
# peak KiB as time(1) reports it (it runs CMD, and its own share of the figures is tiny)
once() {
  name=$1
  shift
  python3 - "$work/rss" /usr/bin/time -f %M -o "$work/rss" "$@" >>"$work/runs-$name" <<'PY'
import os, subprocess, sys, time
start = time.perf_counter()
child = subprocess.Popen(sys.argv[2:], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
_, _, used = os.wait4(child.pid, 0)  # the child's figures with those of what it ran
wall = time.perf_counter() - start
with open(sys.argv[1]) as rss:
    peak = rss.read().split()[-1]
print(f"{wall:.6f} {used.ru_utime:.6f} {used.ru_stime:.6f} {peak}")
PY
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
# seconds WAV: the length of a 16-bit stereo 48 kHz WAV (its data chunk's size), or "-" if none
seconds() {
  [ -s "$1" ] || { printf ' %7s' -; return; }
  python3 - "$1" <<'PY'
import sys, wave
with wave.open(sys.argv[1]) as w:
    print(f" {w.getnframes() / w.getframerate():7.2f}", end="")
PY
}

echo "# module renders to a 48 kHz WAV: wall s, cpu s, peak MiB (medians of $runs); WAV seconds"
printf '%-34s' module
[ -n "$base" ] && printf ' %-20s' "base"
printf ' %-20s %-20s %-20s %-23s %s\n' "modplay --wav" openmpt123 xmp \
  "song s: ours mpt xmp" "ours/xmp wall, ours/openmpt cpu"
if [ $# -eq 0 ]; then
  data=${TESTDATA:-$root/build/testdata}
  set -- "$root/kelvado.mod" "$data"/4ch-circuslinux-klovninarki.mod \
    "$data"/6ch-ironseed-scaveng.mod "$data"/8ch-ironseed-dimensio.mod
fi
for m in "$@"; do
  [ -s "$m" ] || { echo "peers: $m: no such module"; continue; }
  cp "$m" "$work/song.mod"
  printf '%-34s' "$(basename "$m")"
  # xmp plays some songs on past their end (kelvado.mod for 41 minutes), so it stops at the
  # length ours gives, rounded up to a whole second.
  rm -f "$work"/*.wav
  "$ours/modplay" "$work/song.mod" --wav "$work/o.wav" >/dev/null 2>&1 </dev/null
  limit=$(seconds "$work/o.wav" | awk '{printf "%d", $1 + 1}')
  # The programs take turns, so that each meets the same load on a shared machine. Each run
  # writes a new file: the previous run's is removed first, outside the timing, because replacing
  # a file of this size costs 20 to 50 ms on ext4 here (it frees the old file and starts writing
  # the new one out), more than the renders differ by, and varies from run to run.
  i=0
  while [ $i -lt "$runs" ]; do
    if [ -n "$base" ]; then
      rm -f "$work/b.wav"
      once base "$base/modplay" "$work/song.mod" --wav "$work/b.wav"
    fi
    rm -f "$work/o.wav"
    once ours "$ours/modplay" "$work/song.mod" --wav "$work/o.wav"
    rm -f "$work/song.mod.wav"
    once openmpt openmpt123 --batch --quiet --render --force --no-float --samplerate 48000 \
      --subsong 0 --ctl play.at_end=stop "$work/song.mod"
    rm -f "$work/x.wav"
    once xmp xmp --nocmd --norc -q -f 48000 -t "$limit" -o "$work/x.wav" "$work/song.mod"
    i=$((i + 1))
  done
  [ -n "$base" ] && col $(summary base)
  o=$(summary ours) p=$(summary openmpt) x=$(summary xmp)
  col $o; col $p; col $x
  printf ' %s%s%s' "$(seconds "$work/o.wav")" "$(seconds "$work/song.mod.wav")" \
    "$(seconds "$work/x.wav")"
  echo "$o $p $x" | awk '{printf "   %.2f  %.2f\n", $1 / $7, $2 / $5}'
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
