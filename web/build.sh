#!/usr/bin/env bash
# Builds build/web/: the page, its script and audio worklet, and the program as WebAssembly.
#   1. the asset converter and its output, natively (KV_NATIVE_BUILD, build/web-native by default);
#   2. libsoxr from Debian's source package, for wasm (build/soxr-wasm), once;
#   3. the program with emscripten (build/wasm), then the static folder build/web/.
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

# 2. libsoxr: its Debian source, fetched through a private apt folder (the system's lists and
# sources stay as they are), built static without OpenMP or SIMD.
soxr_src=build/soxr-src
soxr=$root/build/soxr-wasm/install
if [ ! -f "$soxr/lib/libsoxr.a" ]; then
  if [ ! -f "$soxr_src/src/CMakeLists.txt" ]; then
    rm -rf "$soxr_src"
    mkdir -p "$soxr_src/apt/sources" "$soxr_src/apt/lists/partial"
    # The system's entries, as source entries (both formats apt reads).
    for f in /etc/apt/sources.list.d/*.sources; do
      if [ -f "$f" ]; then
        sed 's/^Types:.*$/Types: deb-src/' "$f" >"$soxr_src/apt/sources/$(basename "$f")"
      fi
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      if [ -f "$f" ]; then
        sed -n 's/^deb \(.*\)$/deb-src \1/p' "$f" >"$soxr_src/apt/sources/$(basename "$f")"
      fi
    done
    apt=(apt-get -q -o Dir::Etc::sourcelist=/dev/null
         -o "Dir::Etc::sourceparts=$root/$soxr_src/apt/sources"
         -o "Dir::State::Lists=$root/$soxr_src/apt/lists")
    stage "fetch: libsoxr's Debian source package" "${apt[@]}" update
    (cd "$soxr_src" && stage "  download" "${apt[@]}" source --download-only libsoxr)
    (cd "$soxr_src" && stage "  unpack" dpkg-source -x libsoxr_*.dsc src)
  fi
  stage "configure: libsoxr for wasm" emcmake cmake -S "$soxr_src/src" -B build/soxr-wasm \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DWITH_OPENMP=OFF -DBUILD_TESTS=OFF \
    -DBUILD_EXAMPLES=OFF -DWITH_LSR_BINDINGS=OFF -DWITH_CR32S=OFF -DWITH_CR64S=OFF \
    -DWITH_AVFFT=OFF -DWITH_DEV_TRACE=OFF -Wno-dev -DCMAKE_INSTALL_PREFIX="$soxr"
  stage "build: libsoxr for wasm" cmake --build build/soxr-wasm -j "$jobs"
  stage "install: libsoxr for wasm" cmake --install build/soxr-wasm
fi

# 3. The program, then the page's folder.
stage "configure: build/wasm" emcmake cmake -S web -B build/wasm -DCMAKE_BUILD_TYPE=Release \
  -DKV_ASSETS_SOURCE="$assets" -DKV_SOXR_PREFIX="$soxr"
stage "build: build/wasm (the first build takes a minute or two)" cmake --build build/wasm -j "$jobs"
mkdir -p build/web
cp build/wasm/kelvado-wasm.js build/wasm/kelvado-wasm.wasm build/wasm/kelvado-wasm.data \
  web/index.html web/page.js web/audio-worklet.js build/web/
raw=$(cat build/web/* | wc -c)
packed=$(for f in build/web/*; do gzip -9c "$f"; done | wc -c)
echo "build/web: $((raw / 1024)) KB, $((packed / 1024)) KB gzipped"
