#!/usr/bin/env bash
# Builds build/web/: the page, its script and audio worklet, and the program as WebAssembly; the
# one-file page build/web/kelvado.html; icons, manifest and service worker.
#   1. the asset converter and its output, natively (KV_NATIVE_BUILD, build/web-native by default);
#   2. the program with emscripten (build/wasm), then the static folder build/web/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
native=${KV_NATIVE_BUILD:-build/web-native}
jobs=${JOBS:-$(nproc)}
# Debian's emscripten runs node scripts that need acorn from Debian's node modules.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

# One line a stage; its output only when it fails, then in full.
stage() {
  local title=$1 log status
  shift
  echo "$title"
  log=$(mktemp)
  if "$@" >"$log" 2>&1; then
    rm -f "$log"
  else
    status=$?
    cat "$log"
    rm -f "$log"
    exit "$status"
  fi
}

# 1. Native: the converter, run by the native build, which also places the placeholder artwork.
if [ ! -f "$native/CMakeCache.txt" ]; then
  stage "configure: $native" cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=Release -DKV_TESTS=OFF
fi
stage "build: the converted assets in $native" cmake --build "$native" -j "$jobs" --target kv_assets
assets=$root/$native/src/assets/generated/converted_assets.cpp

# 2. The program, then the page's folder: its files, the images from our art, the service
# worker stamped with the build, the one-file page, and a .gz beside each file for servers that
# send them compressed.
stage "configure: build/wasm" emcmake cmake -S web -B build/wasm -DCMAKE_BUILD_TYPE=Release \
  -DKV_ASSETS_SOURCE="$assets"
stage "build: build/wasm (the first build takes a minute or two)" cmake --build build/wasm -j "$jobs"
rm -rf build/web.new
mkdir -p build/web.new
cp build/wasm/kelvado-wasm.js build/wasm/kelvado-wasm.wasm build/wasm/kelvado-wasm.data \
  web/index.html web/page.js web/voice-view.js web/machine-worker.js web/audio-worklet.js \
  web/manifest.webmanifest build/wasm/modplay-wasm.js build/wasm/modplay-wasm.wasm web/player.js \
  web/player-worker.js build/web.new/
# The first screen's poster: the show's frame 520, as the native capture gives it.
cp docs/frame-000520.png build/web.new/poster.png
program_bytes=$(cat build/web.new/kelvado-wasm.wasm build/web.new/kelvado-wasm.data | wc -c)
sed -i "s/@PROGRAM_BYTES@/$program_bytes/" build/web.new/page.js
stage "images: icons and preview from assets/art and docs" node web/tools/images.js build/web.new
kept=(index.html page.js voice-view.js machine-worker.js audio-worklet.js kelvado-wasm.js
      kelvado-wasm.wasm kelvado-wasm.data poster.png manifest.webmanifest icon-32.png icon-180.png
      icon-192.png icon-512.png player.js player-worker.js modplay-wasm.js modplay-wasm.wasm)
version=$(cd build/web.new && cat "${kept[@]}" | sha256sum | cut -c1-16)
listed=$(printf "'%s', " "${kept[@]}")
sed -e "s/@VERSION@/$version/" -e "s/@FILES@/${listed%, }/" web/sw.js >build/web.new/sw.js
stage "one file: build/web/kelvado.html" node web/tools/one-file.js build/web.new
for f in build/web.new/*; do
  case "$f" in *.png) ;; *) gzip -9kn "$f" ;; esac
done
rm -rf build/web
mv build/web.new build/web
size() { cat "$@" | wc -c; }
# What a visit loads: the page, its scripts, the program and the poster (a PNG is sent as it is);
# the module player's files only when it is used.
played=(index.html page.js voice-view.js machine-worker.js audio-worklet.js kelvado-wasm.js
        kelvado-wasm.wasm kelvado-wasm.data)
played=("${played[@]/#/build/web/}")
echo "build/web: $(($(size "${played[@]}" build/web/poster.png) / 1024)) KB to play, \
$(($(size "${played[@]/%/.gz}" build/web/poster.png) / 1024)) KB gzipped; \
kelvado.html $(($(size build/web/kelvado.html) / 1024)) KB; the module player \
$(($(size build/web/{player.js,player-worker.js,modplay-wasm.js,modplay-wasm.wasm}.gz) / 1024)) KB gzipped"
