// The module player: modules chosen with "Play a module" (or dropped on the page) played as a
// playlist through the same emulated card and complete player profile as native modplay, which
// runs in a worker (player-worker.js). Loaded by page.js at its first use; window.KelvadoPlayer.add
// takes files. The page shows the song's title, layout and channels, where it is, its sample
// names, and the card's voices (voice-view.js: a click on a lane, or keys 1-9, mutes that
// channel); controls by mouse, touch and keys; Media Session; the screen kept on while it plays.
// "Save as WAV" renders the song in a second worker, as `modplay --wav` would, and offers the file.
//
// window.kelvado.player: {state: 'playing' | 'paused' | 'stopped' | 'error', title, seconds,
// length, channels, error (the last file's problem, as modplay words it, or null), file (the
// name), framesProduced, framesPlayed, muted (bit n: channel n + 1)}; window.kelvado.level and
// peak are the player's output's.
'use strict';

(() => {
  const AudioRate = 48000;
  const SeekStepSeconds = 10;  // the arrow keys, as modplay's Up and Down
  const StereoStep = 25;       // [ and ], as modplay's
  const bundle = window.kelvadoFiles || null;
  const page = window.kelvado;
  const main = document.querySelector('main');
  const touch = matchMedia('(pointer: coarse)').matches;

  const state = {
    state: 'stopped', title: '', seconds: 0, length: 0, channels: 0, error: null, file: null,
    framesProduced: 0, framesPlayed: 0, muted: 0,
  };
  page.player = state;

  const style = document.createElement('style');
  style.textContent = `
    main.player > :not(#player) { display: none !important; }
    main.player { justify-content: flex-start; }
    #player { width: min(100%, 62em); box-sizing: border-box; padding: 12px; display: flex;
      flex-direction: column; gap: 10px; }
    #player h2 { margin: 0; font-size: 24px; color: #eee; overflow-wrap: anywhere; }
    #player p { margin: 0; }
    #player .row { display: flex; flex-wrap: wrap; gap: 8px; align-items: center; }
    #player-seek { display: flex; align-items: center; gap: 8px; }
    #player-seek input { flex: 1; width: auto; min-width: 0; }
    #player-seek span { font-variant-numeric: tabular-nums; min-width: 4.5em; }
    #player-seek span:last-child { text-align: right; }
    #player-message { color: #fc5; min-height: 1.4em; }
    #player .lists { display: grid; grid-template-columns: 1fr 1fr; gap: 12px; }
    @media (max-width: 640px) { #player .lists { grid-template-columns: 1fr; } }
    #player h3 { margin: 0 0 4px; font-size: 16px; color: #ddd; }
    #player ol { margin: 0; padding-left: 2.4em; }
    #player-list button { background: none; border: none; color: #bbb; text-align: left;
      padding: 0 4px; white-space: normal; overflow-wrap: anywhere; }
    #player-list li[aria-current] button { color: #fff; font-weight: bold; }
    #player-list .problem { color: #fc5; display: block; }
    #player-samples { font-family: "DejaVu Sans Mono", Consolas, monospace; white-space: pre; }
    #player-wav a { color: #9cf; }
    #player-wav progress { width: 12em; }
  `;
  document.head.append(style);

  const section = document.createElement('section');
  section.id = 'player';
  section.setAttribute('aria-label', 'Module player');
  section.innerHTML = `
    <h2 id="player-title">Loading the player…</h2>
    <p id="player-about"></p>
    <p id="player-where" aria-hidden="true"></p>
    <div id="player-seek"><span id="player-elapsed">0:00</span>
      <input type="range" id="player-seekbar" min="0" max="0" step="1" value="0"
        aria-label="Position in the song"><span id="player-total">0:00</span></div>
    <div class="row">
      <button type="button" id="player-previous">Previous</button>
      <button type="button" id="player-play">Play</button>
      <button type="button" id="player-next">Next</button>
      <button type="button" id="player-loop" aria-pressed="false">Loop</button>
      <label id="player-subsong-label" hidden>Song <select id="player-subsong"></select></label>
      <label>Volume <input type="range" id="player-volume" min="0" max="100" value="100"></label>
      <label>Stereo <input type="range" id="player-stereo" min="0" max="100" step="5"
        value="50"></label>
    </div>
    <div class="row">
      <button type="button" id="player-save">Save as WAV</button>
      <span id="player-wav" role="status"></span>
      <button type="button" id="player-add">Add modules</button>
      <button type="button" id="player-back">Back to the intro</button>
    </div>
    <p id="player-message" role="status"></p>
    <div id="player-voices" role="group"
      aria-label="The card's voices, a lane per channel: pressing one mutes it"></div>
    <p id="player-help"></p>
    <div class="lists">
      <section><h3>Playlist</h3><ol id="player-list"></ol></section>
      <section><h3>Samples</h3><ol id="player-samples"></ol></section>
    </div>`;
  main.append(section);
  main.classList.add('player');
  main.classList.remove('first');
  const $ = (id) => document.getElementById(id);
  const seekbar = $('player-seekbar'), playButton = $('player-play'), message = $('player-message');
  const volumeInput = $('player-volume'), stereoInput = $('player-stereo');
  $('player-help').innerHTML = touch ? 'A lane of the voices mutes or unmutes its channel.'
    : '<kbd>Space</kbd> plays or pauses, <kbd>n</kbd>/<kbd>p</kbd> next or previous module, ' +
      '<kbd>←</kbd>/<kbd>→</kbd> 10 seconds, <kbd>1</kbd>…<kbd>9</kbd> mute a channel, ' +
      '<kbd>l</kbd> loop, <kbd>+</kbd>/<kbd>-</kbd> volume, <kbd>[</kbd>/<kbd>]</kbd> stereo.';

  const view = new window.KelvadoVoiceView($('player-voices'), { onToggle: toggleChannel });

  // m:ss, as the seek bar shows times.
  function clock(seconds) {
    const whole = Math.max(0, Math.floor(seconds));
    return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
  }

  function say(text) {
    message.textContent = text;
  }

  // The program: the worker's script beside the page (or its text in the one-file page), and
  // modplay-wasm.wasm, fetched once and copied for each worker.
  let wasmBytes = null;

  async function programBytes() {
    if (wasmBytes) return wasmBytes;
    if (bundle) {
      const bytes = Uint8Array.from(atob(bundle['modplay-wasm.wasm']), (c) => c.charCodeAt(0));
      const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('gzip'));
      wasmBytes = await new Response(stream).arrayBuffer();
    } else {
      const response = await fetch('modplay-wasm.wasm');
      if (!response.ok) throw new Error(`modplay-wasm.wasm could not be loaded (${response.status})`);
      wasmBytes = await response.arrayBuffer();
    }
    return wasmBytes;
  }

  async function startWorker(onMessage, onFail) {
    const worker = bundle
      ? new Worker(URL.createObjectURL(new Blob([bundle['player-worker']], { type: 'text/javascript' })))
      : new Worker('player-worker.js');
    worker.onmessage = onMessage;
    worker.onerror = (event) => {
      event.preventDefault();
      onFail(`the player's worker stopped: ${event.message || 'player-worker.js could not be loaded'}`);
    };
    const wasm = (await programBytes()).slice(0);
    worker.postMessage({ start: { wasm } }, [wasm]);
    return worker;
  }

  function failed(problem) {
    state.state = 'error';
    state.error = problem;
    say(problem.charAt(0).toUpperCase() + problem.slice(1));
    showState();
    console.error('kelvado player: ' + problem);
  }

  // The playlist: files in the order chosen; `current` is the one loaded (or being loaded).
  const list = [];
  let current = -1, info = null, subsong = 0, muted = 0, wanted = true;

  function drawList() {
    const items = list.map((entry, i) => {
      const item = document.createElement('li');
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = entry.file.name;
      button.addEventListener('click', () => playEntry(i));
      item.append(button);
      if (i === current) item.setAttribute('aria-current', 'true');
      if (entry.problem) {
        const problem = document.createElement('span');
        problem.className = 'problem';
        problem.textContent = entry.problem;
        item.append(problem);
      }
      return item;
    });
    $('player-list').replaceChildren(...items);
  }

  let worker = null, loads = 0;

  // Between two songs the player is stopped; the worker's answer for the latest load is the one
  // taken.
  async function playEntry(index) {
    if (index < 0 || index >= list.length) return;
    current = index;
    const load = ++loads;
    wanted = true;
    info = null;
    state.state = 'stopped';
    drawList();
    showState();
    const entry = list[index];
    state.file = entry.file.name;
    $('player-title').textContent = entry.file.name;
    let bytes;
    try {
      bytes = await entry.file.arrayBuffer();
    } catch (error) {
      refused(`${entry.file.name}: it cannot be read (${error.message})`);
      return;
    }
    if (load !== loads) return;  // another was chosen meanwhile
    worker.postMessage({ load: { id: load, name: entry.file.name, bytes } }, [bytes]);
  }

  // The file is no module modplay plays: its message, and the next file plays.
  function refused(problem) {
    list[current].problem = problem;
    state.error = problem;
    state.state = 'error';
    info = null;
    say(problem);
    drawList();
    showState();
    if (current + 1 < list.length) playEntry(current + 1);
  }

  function loaded(next) {
    info = next.info;
    subsong = 0;
    const entry = list[current];
    entry.wavName = next.wavName;
    entry.problem = null;
    state.title = info.title;
    state.channels = info.channels;
    state.length = info.subsongs[0].length;
    state.seconds = 0;
    $('player-title').textContent = info.title || entry.file.name;
    $('player-about').textContent = `${entry.file.name}: ${info.layout}, ${info.channels} ` +
      `channel${info.channels === 1 ? '' : 's'}, ${info.positions} position` +
      `${info.positions === 1 ? '' : 's'}`;
    const samples = info.samples.map((name, i) => {
      const item = document.createElement('li');
      item.value = i + 1;
      item.textContent = name;
      return item;
    }).filter((item) => item.textContent.trim());
    $('player-samples').replaceChildren(...samples);
    const select = $('player-subsong');
    select.replaceChildren(...info.subsongs.map((song, i) => new Option(
      `${i + 1} of ${info.subsongs.length} (${clock(song.length)})`, String(i))));
    $('player-subsong-label').hidden = info.subsongs.length < 2;
    showLength();
    drawList();
    if (state.error && state.error.startsWith(`${entry.file.name}:`)) state.error = null;
    setMedia();
    setPlaying(wanted);
    if (!section.contains(document.activeElement)) playButton.focus();
  }

  function showLength() {
    const song = info.subsongs[subsong];
    state.length = song.length;
    seekbar.max = String(Math.ceil(song.length));
    $('player-total').textContent = (song.ends ? '' : '> ') + clock(song.length);
  }

  let dragging = false;
  function showStatus(status, produced) {
    state.framesProduced = produced;
    if (!info) return;
    const song = info.subsongs[subsong];
    state.seconds = song.ends ? Math.min(status.elapsed, song.length) : status.elapsed;
    muted = status.muted;
    state.muted = muted;
    if (!dragging) {
      seekbar.value = String(Math.floor(state.seconds));
      $('player-elapsed').textContent = clock(state.seconds);
    }
    seekbar.setAttribute('aria-valuetext', `${clock(state.seconds)} of ${clock(state.length)}`);
    $('player-where').textContent = `Position ${status.position + 1} of ${info.positions}, ` +
      `pattern ${status.pattern}, row ${status.row}`;
  }

  function showState() {
    const playing = state.state === 'playing';
    playButton.textContent = playing ? 'Pause' : 'Play';
    playButton.setAttribute('aria-pressed', String(playing));
    $('player-save').disabled = !info;
    syncWakeLock();
    if (navigator.mediaSession)
      navigator.mediaSession.playbackState = playing ? 'playing' : info ? 'paused' : 'none';
  }

  function setPlaying(on) {
    wanted = on;
    if (!info) return;
    state.state = on ? 'playing' : 'paused';
    worker.postMessage({ play: on });
    if (on) startSound();
    showState();
  }

  function next(step) {
    const index = current + step;
    if (index >= 0 && index < list.length) playEntry(index);
  }

  function ended() {
    if (current + 1 < list.length) {
      playEntry(current + 1);
      return;
    }
    state.state = 'stopped';
    wanted = false;
    showState();
  }

  function seek(seconds) {
    if (!info) return;
    const target = Math.max(0, Math.min(seconds, state.length));
    state.seconds = target;
    worker.postMessage({ seek: target });
    if (state.state === 'stopped') setPlaying(true);
  }

  function toggleChannel(channel) {
    if (!info || channel >= info.channels) return;
    muted ^= 1 << channel;
    state.muted = muted;
    worker.postMessage({ toggle: channel });
    drawVoices(lastLanes);
  }

  // The voices: asked for at most once a display frame, drawn when they come.
  let lastLanes = [], asked = false;
  function drawVoices(lanes) {
    lastLanes = lanes;
    view.draw(lanes, muted, info ? info.channels : 0);
  }
  function frame() {
    requestAnimationFrame(frame);
    if (worker && info && !asked) {
      asked = true;
      worker.postMessage({ lanes: true });
    }
  }

  function fromWorker(event) {
    const m = event.data;
    if (m.status) {
      showStatus(m.status, m.produced);
    } else if (m.lanes) {
      asked = false;
      drawVoices(m.lanes);
    } else if (m.loaded) {
      if (m.id === loads) loaded(m.loaded);
    } else if (m.refused) {
      if (m.id === loads) refused(`${list[current].file.name}: ${m.refused}`);
    } else if (m.ended) {
      ended();
    } else if (m.fail) {
      failed(m.fail);
    } else if (m.ready) {
      say('');
    }
  }

  // Sound: a 48 kHz AudioContext with the page's worklet, which the worker feeds directly. Where
  // the browser has not started it yet, a key or a tap does; until then the worker's own clock
  // runs the song.
  let audioContext = null, output = null;

  async function setUpSound() {
    if (!window.isSecureContext || !window.AudioContext || !window.AudioWorkletNode) {
      say('No sound: this browser gives this page no AudioWorklet (https, localhost or a file ' +
        'have one). The song runs without it.');
      return;
    }
    try {
      audioContext = new AudioContext({ sampleRate: AudioRate, latencyHint: 'playback' });
      await audioContext.audioWorklet.addModule(window.kelvadoSound.workletUrl());
    } catch (error) {
      say(`No sound: ${error.message}. The song runs without it.`);
      audioContext = null;
      return;
    }
    output = window.kelvadoSound.output(audioContext, (report) => {
      state.framesPlayed = report.played;
      page.audioFramesPlayed = report.played;
      page.peak = report.peak;
      page.level = report.level;
    });
    sendVolume();
    const channel = new MessageChannel();
    output.port.postMessage({ worker: channel.port1 }, [channel.port1]);
    worker.postMessage({ worklet: channel.port2 }, [channel.port2]);
    const told = () => {
      const running = audioContext.state === 'running';
      page.audio = running ? 'running' : 'blocked';
      worker.postMessage({ sound: running });
      if (running && message.textContent.startsWith('The browser has not allowed sound')) say('');
      if (!running && state.state === 'playing')
        say('The browser has not allowed sound yet: tap the page or press a key to start it.');
    };
    audioContext.onstatechange = told;
    told();
  }

  function startSound() {
    if (audioContext && audioContext.state === 'suspended') audioContext.resume().catch(() => {});
  }

  function sendVolume() {
    if (output) output.port.postMessage({ volume: Number(volumeInput.value) / 100 });
  }

  // Save as WAV: the song (the subsong chosen) rendered in a worker of its own, then offered as
  // a download named after the module.
  let wavBusy = false, wavLink = null;

  async function saveWav() {
    const entry = list[current];
    if (!info || !entry || wavBusy) return;
    const progress = document.createElement('progress');
    progress.max = 1;
    progress.value = 0;
    progress.setAttribute('aria-label', `Rendering ${entry.wavName}`);
    $('player-wav').replaceChildren(progress);
    $('player-save').disabled = true;
    let rendering = null;
    const done = (node) => {
      if (rendering) rendering.terminate();
      wavBusy = false;
      $('player-save').disabled = !info;
      $('player-wav').replaceChildren(node);
    };
    const noWav = (problem) => done(document.createTextNode(`No WAV: ${problem}`));
    wavBusy = true;  // one render at a time
    let bytes;
    try {
      bytes = await entry.file.arrayBuffer();
      rendering = await startWorker(fromWavWorker, noWav);
    } catch (error) {
      noWav(error.message);
      return;
    }
    rendering.postMessage({ wav: { name: entry.file.name, bytes, subsong } }, [bytes]);

    function fromWavWorker(event) {
      const m = event.data;
      if (m.progress !== undefined) {
        progress.value = m.progress;
      } else if (m.wav) {
        if (wavLink) URL.revokeObjectURL(wavLink.href);
        wavLink = document.createElement('a');
        wavLink.id = 'player-download';
        wavLink.href = URL.createObjectURL(new Blob([m.wav.bytes], { type: 'audio/wav' }));
        wavLink.download = m.wav.name;
        wavLink.textContent = `${m.wav.name} (${(m.wav.bytes.byteLength / 1048576).toFixed(1)} MB)`;
        done(wavLink);
        wavLink.click();
      } else if (m.wavFailed || m.fail) {
        noWav(m.wavFailed || m.fail);
      }
    }
  }

  // Media keys and the lock screen.
  function setMedia() {
    const media = navigator.mediaSession;
    if (!media || !window.MediaMetadata) return;
    media.metadata = new MediaMetadata({ title: state.title || state.file, artist: state.file,
      album: 'modplay on an emulated Gravis UltraSound' });
    const actions = {
      play: () => setPlaying(true), pause: () => setPlaying(false),
      previoustrack: () => next(-1), nexttrack: () => next(1),
      seekbackward: () => seek(state.seconds - SeekStepSeconds),
      seekforward: () => seek(state.seconds + SeekStepSeconds),
      seekto: (details) => seek(details.seekTime),
    };
    for (const [action, handler] of Object.entries(actions)) {
      try { media.setActionHandler(action, handler); } catch (e) { /* not offered here */ }
    }
  }

  // The screen stays on while a song plays.
  const keepScreen = window.kelvadoScreenKeeper();
  function syncWakeLock() {
    keepScreen(state.state === 'playing' && !document.hidden);
  }
  document.addEventListener('visibilitychange', syncWakeLock);

  // Controls.
  playButton.addEventListener('click', () => setPlaying(state.state !== 'playing'));
  $('player-previous').addEventListener('click', () => next(-1));
  $('player-next').addEventListener('click', () => next(1));
  $('player-loop').addEventListener('click', (event) => {
    const on = event.currentTarget.getAttribute('aria-pressed') !== 'true';
    event.currentTarget.setAttribute('aria-pressed', String(on));
    worker.postMessage({ loop: on });
  });
  $('player-subsong').addEventListener('change', (event) => {
    subsong = Number(event.target.value);
    worker.postMessage({ subsong });
    showLength();
    setPlaying(true);
  });
  seekbar.addEventListener('input', () => {
    dragging = true;
    $('player-elapsed').textContent = clock(Number(seekbar.value));
  });
  seekbar.addEventListener('change', () => {
    dragging = false;
    seek(Number(seekbar.value));
  });
  volumeInput.addEventListener('input', () => {
    sendVolume();
    try { localStorage.setItem('kelvado-volume', volumeInput.value); } catch (e) { /* none */ }
  });
  try {
    const saved = localStorage.getItem('kelvado-volume');
    if (saved !== null && Number(saved) >= 0 && Number(saved) <= 100) volumeInput.value = saved;
  } catch (e) { /* storage may be off */ }
  stereoInput.addEventListener('input', () => worker.postMessage({ stereo: Number(stereoInput.value) }));
  $('player-save').addEventListener('click', saveWav);
  $('player-add').addEventListener('click', () => $('module-files').click());
  $('player-back').addEventListener('click', () => location.assign(location.pathname));

  function onControl(event) {
    const target = event.target;
    return target instanceof HTMLElement && target.closest('button, input, select, a') !== null;
  }

  const nudge = (input, by) => {
    input.value = String(Number(input.value) + by);
    input.dispatchEvent(new Event('input'));
  };
  addEventListener('keydown', (event) => {
    startSound();
    const key = event.key;
    if (event.ctrlKey || event.metaKey || event.altKey || key === 'Tab') return;
    const onInput = event.target instanceof HTMLElement && event.target.closest('input, select');
    if ((key === 'Enter' || key === ' ') && onControl(event)) return;
    if (key.startsWith('Arrow') && onInput) return;
    if (key === ' ' || key === 'k') setPlaying(state.state !== 'playing');
    else if (key === 'n' || key === 'N') next(1);
    else if (key === 'p' || key === 'P') next(-1);
    else if (key === 'ArrowLeft') seek(state.seconds - SeekStepSeconds);
    else if (key === 'ArrowRight') seek(state.seconds + SeekStepSeconds);
    else if (key === 'l' || key === 'L') $('player-loop').click();
    else if (key >= '1' && key <= '9') toggleChannel(Number(key) - 1);
    else if (key === '+' || key === '=') nudge(volumeInput, 10);
    else if (key === '-') nudge(volumeInput, -10);
    else if (key === '[') nudge(stereoInput, -StereoStep);
    else if (key === ']') nudge(stereoInput, StereoStep);
    else return;
    event.preventDefault();
  });
  addEventListener('pointerdown', startSound);

  const ready = startWorker(fromWorker, failed).then((started) => {
    worker = started;
    requestAnimationFrame(frame);
    return setUpSound();
  }, (error) => failed(error.message));
  showState();

  window.KelvadoPlayer = {
    // Files chosen or dropped join the playlist, and the first of them plays.
    add(files) {
      const first = list.length;
      list.push(...files.map((file) => ({ file, problem: null, wavName: null })));
      drawList();
      ready.then(() => {
        if (worker) playEntry(first);
      });
    },
  };
})();
