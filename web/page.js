// The page around the program (the host side of src/host/web): the questions as terminal text
// answered with keys or buttons, the show in a canvas paced at 70 frames a second, the sound
// through an AudioWorklet (pause, mute, volume), the end screen as coloured text, what a screen
// reader is told, and the status object window.kelvado.
//
// Address parameters: keys=y2 types those keys at start, frames=N presses Esc after frame N,
// fast=1 runs in virtual time as fast as possible (no sound is played; it is produced and counted).
// A background tab pauses both the show and the music; they go on where they were when it is
// shown again.
//
// The program comes from beside the page (kelvado-wasm.js, .wasm, .data, audio-worklet.js), or,
// in the one-file page kelvado.html, from window.kelvadoFiles: the same files, gzipped as base64
// (the worklet as text), with kelvado-wasm.js already run.
'use strict';

(() => {
  const Width = 320, Height = 200;
  const FrameMs = 1000 / 70;
  const MaxOwedFrames = 6;   // further behind than this (a stall), the show does not race
  const AudioRate = 48000;
  const AudioLeadFrames = 12000;  // 250 ms of sound queued ahead of what is playing
  const FrameTimeSamples = 700;
  const SoundStartMs = 3000;  // after a key or a tap, the time the browser gets to start sound
  const Ports = ['210h', '220h', '230h', '240h', '250h', '260h', '270h', '280h'];
  const CardPort = '220h';     // where the emulated card answers
  // The .wasm and .data together, for the progress line when the server sends them compressed
  // (web/build.sh writes the figure in).
  const ProgramBytes = Number('@PROGRAM_BYTES@') || 0;

  const params = new URLSearchParams(location.search);
  const fast = params.get('fast') === '1';
  const bundle = window.kelvadoFiles || null;
  const $ = (id) => document.getElementById(id);
  const terminal = $('terminal'), screen = $('screen');
  const endScreen = $('endscreen'), frameCanvas = $('frame'), notice = $('notice');
  const help = $('help'), announce = $('announce'), invitation = $('invitation');
  const loading = $('loading'), loadingText = $('loading-text');
  const loadingProgress = $('loading-progress');
  const pauseButton = $('pause'), muteButton = $('mute'), volumeInput = $('volume');

  // The status object: read by the tests, documented in the README.
  let frameTimeSum = 0;
  const frameTimes = [];
  const status = {
    state: 'loading',        // loading, question, show, ended, failed
    question: null,          // while asking: 'card' (music or not), then 'port'
    framesDrawn: 0,          // frames the show has drawn
    frameShown: 0,           // the frame the canvas shows
    audioFramesProduced: 0,  // 48 kHz stereo frames the audio clock produced
    audioFramesPlayed: 0,    // of those, frames the audio output played
    underruns: 0,            // times the audio output ran dry while playing
    peak: 0,                 // loudest sample the program sent, 0..32767
    level: 0,                // loudest sample heard (after mute and volume) in the last 20 ms
    audio: fast ? 'off' : 'starting',  // off, starting, blocked, running, paused, unavailable, ended
    soundProblem: null,      // why there is no sound, when status.audio is 'unavailable'
    paused: false,
    muted: false,
    volume: 100,             // 0..100
    exitCode: null,
    error: null,
    firstQuestionMs: null,   // from navigation start to the first question on the page
    get wasmFrameMs() {      // mean time the program takes per frame (the page's drawing not
                             // counted), over the last 700 frames in real time; a mean, so a
                             // coarse timer still gives the figure
      return frameTimes.length ? frameTimeSum / frameTimes.length : null;
    },
  };
  window.kelvado = status;

  function say(text) {
    notice.textContent = text;
  }

  function fail(message) {
    if (status.state === 'failed') return;
    status.state = 'failed';
    status.question = null;
    status.error = message;
    say('');
    loadingText.textContent = message.charAt(0).toUpperCase() + message.slice(1);
    loadingProgress.hidden = true;
    loading.hidden = false;
    showControls();
    console.error('kelvado: ' + message);
  }

  // Full screen, where the browser has it (not on an iPhone).
  // The whole page goes full screen, the controls with the picture: on a phone they are the only
  // way to pause or end the show.
  const page = document.querySelector('main');
  const requestFullscreen = page.requestFullscreen || page.webkitRequestFullscreen;
  const canFullscreen = !!requestFullscreen &&
    (document.fullscreenEnabled || document.webkitFullscreenEnabled) === true;
  $('fullscreen').hidden = !canFullscreen;

  function toggleFullscreen() {
    if (!canFullscreen) return;
    if (document.fullscreenElement || document.webkitFullscreenElement) {
      (document.exitFullscreen || document.webkitExitFullscreen).call(document);
    } else {
      const asked = requestFullscreen.call(page);
      if (asked && asked.catch) asked.catch(() => say('Full screen is not allowed here.'));
    }
  }

  // The help line, the buttons and what a screen reader hears follow the state.
  const fullscreenHelp = canFullscreen ? ', <kbd>f</kbd> is full screen' : '';
  function showControls() {
    const state = status.state, question = status.question;
    $('card-buttons').hidden = question !== 'card';
    $('port-buttons').hidden = question !== 'port';
    $('show-buttons').hidden = state !== 'show';
    // After a failure, starting over helps unless the page is a file that cannot load at all.
    $('end-buttons').hidden = state !== 'ended' &&
      (state !== 'failed' || (location.protocol === 'file:' && !bundle));
    let text = '';
    if (state === 'loading') {
      text = 'Loading the intro…';
    } else if (question === 'card') {
      text = 'The intro asks for a Gravis UltraSound, the sound card its music is made for: ' +
        '<kbd>y</kbd> (With music) plays it on an emulated one, <kbd>n</kbd> (Silent) runs ' +
        'the show without sound.';
    } else if (question === 'port') {
      text = `Pick the card's port with <kbd>1</kbd>…<kbd>8</kbd>: the card answers at ` +
        `${CardPort} (<kbd>2</kbd>).`;
    } else if (state === 'show') {
      text = '<kbd>Esc</kbd> or End ends the show, <kbd>p</kbd> pauses, <kbd>m</kbd> mutes' +
        fullscreenHelp + '.';
    } else if (state === 'ended') {
      text = 'The end screen, as the intro leaves it. Play again starts over.';
    }
    help.innerHTML = text;
  }

  const CardQuestion = 'Do you have a Gravis UltraSound? y, or the button With music, plays ' +
    'the music on an emulated card; n, or Silent, runs the show without sound.';
  const PortQuestion = 'Select the card\'s port: keys 1 to 8 give ports 210h to 280h; the card ' +
    `answers at ${CardPort}, key 2.`;

  function ask(question) {
    status.question = question;
    showControls();
    announce.textContent = question === 'card' ? CardQuestion : PortQuestion;
  }

  // Keys: answers for the console, Esc for the show. ?keys= are typed first. A key at a question
  // is an answer unless it belongs to the page: f (full screen), Tab, and Enter or Space on a
  // focused control.
  const keys = Array.from(params.get('keys') || '', (c) => c.charCodeAt(0) & 0xFF);
  let keyWaiter = null, questionsAsked = 0;
  let escape = false;

  function keyCode(event) {
    if (event.key === 'Escape') return 0x1B;
    if (event.key === 'Enter') return 0x0D;
    if (event.key.length === 1 && event.key.charCodeAt(0) < 0x80) return event.key.charCodeAt(0);
    return null;
  }

  function answer(code) {
    keys.push(code);
    if (keyWaiter) {
      const deliver = keyWaiter;
      keyWaiter = null;
      status.question = null;
      showControls();
      deliver(keys.shift());
    }
  }

  function onControl(event) {
    const target = event.target;
    return target instanceof HTMLElement && target.closest('button, input, a, label') !== null;
  }

  addEventListener('keydown', (event) => {
    startSound();
    const key = event.key;
    const modified = event.ctrlKey || event.metaKey || event.altKey;
    if (event.altKey && key === 'Enter') {
      toggleFullscreen();
    } else if (modified || key === 'Tab' || ((key === 'Enter' || key === ' ') && onControl(event))) {
      return;  // the browser's: focus moves, the focused control is pressed
    } else if (key === 'f' || key === 'F') {
      toggleFullscreen();
    } else if (status.state === 'show') {
      if (key === 'Escape') endShow();
      else if (key === 'p' || key === 'P' || key === ' ') setPaused(!status.paused);
      else if (key === 'm' || key === 'M') setMuted(!status.muted);
      else return;
    } else if (status.state === 'loading' || status.state === 'question') {
      const code = keyCode(event);
      if (code === null) return;
      answer(code);
    } else {
      return;
    }
    event.preventDefault();
  });
  addEventListener('pointerdown', () => startSound());
  $('fullscreen').addEventListener('click', toggleFullscreen);

  for (const button of document.querySelectorAll('#card-buttons button'))
    button.addEventListener('click', () => answer(button.dataset.key.charCodeAt(0)));
  Ports.forEach((port, i) => {
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = port === CardPort ? `${port} (the card)` : port;
    if (port === CardPort) button.className = 'card';
    button.addEventListener('click', () => answer(0x31 + i));
    $('port-buttons').append(button);
  });
  $('end').addEventListener('click', endShow);
  $('again').addEventListener('click', () => location.assign(location.pathname));
  pauseButton.addEventListener('click', () => setPaused(!status.paused));
  muteButton.addEventListener('click', () => setMuted(!status.muted));
  volumeInput.addEventListener('input', () => {
    status.volume = Number(volumeInput.value);
    if (status.volume > 0 && status.muted) setMuted(false);
    else sendVolume();
    try { localStorage.setItem('kelvado-volume', String(status.volume)); } catch (e) { /* none */ }
  });
  try {
    const saved = Number(localStorage.getItem('kelvado-volume'));
    if (localStorage.getItem('kelvado-volume') !== null && saved >= 0 && saved <= 100)
      volumeInput.value = status.volume = saved;
  } catch (e) { /* storage may be off */ }

  function endShow() {
    escape = true;
    if (frameWaiter) owedFrames = Math.max(owedFrames, 1);
    releaseFrame();
    if (turnHeld) takeTurn();
  }

  function setPaused(on) {
    if (status.state !== 'show' || status.paused === on) return;
    status.paused = on;
    pauseButton.textContent = on ? 'Resume' : 'Pause';
    pauseButton.setAttribute('aria-pressed', String(on));
    lastTick = null;
    if (!on) {
      audioSinceMs = null;
      if (turnHeld) takeTurn();
    }
    syncSound();
  }

  function setMuted(on) {
    status.muted = on;
    muteButton.textContent = on ? 'Unmute' : 'Mute';
    muteButton.setAttribute('aria-pressed', String(on));
    sendVolume();
  }

  function sendVolume() {
    if (output) output.port.postMessage({ volume: status.muted ? 0 : status.volume / 100 });
  }

  // The show: frames arrive as RGBA in the 320x200 frame canvas. The screen canvas holds it
  // enlarged by a whole factor without smoothing, and the browser fits that to the 4:3 box with
  // smoothing: the pixels stay crisp and no row looks taller than another. Where the box is
  // smaller than twice the frame, no whole factor fits and the browser enlarges it without
  // smoothing.
  const frameContext = frameCanvas.getContext('2d');
  const frameImage = frameContext.createImageData(Width, Height);
  const screenContext = screen.getContext('2d');
  let framePresented = false;

  function drawScreen() {
    if (!framePresented || screen.hidden) return;
    const height = screen.getBoundingClientRect().height * devicePixelRatio;
    const factor = Math.max(1, Math.min(8, Math.floor(height / Height)));
    if (screen.width !== Width * factor) {
      screen.width = Width * factor;
      screen.height = Height * factor;
    }
    screen.classList.toggle('pixelated', height < 2 * Height);
    screenContext.imageSmoothingEnabled = false;
    screenContext.drawImage(frameCanvas, 0, 0, screen.width, screen.height);
  }
  new ResizeObserver(drawScreen).observe(screen);

  function showScreen() {
    if (status.state !== 'question' && status.state !== 'loading') return;
    status.state = 'show';
    status.question = null;
    terminal.hidden = true;
    loading.hidden = true;
    screen.hidden = false;
    showControls();
    announce.textContent = 'The show has started.';
    readSoundState();
  }

  // The 70 Hz clock: requestAnimationFrame runs at the display's rate; each callback adds the time
  // passed and owes the program a frame for every 1/70 s in it. Paused, no time passes.
  let owedFrames = 0, elapsedMs = 0, lastTick = null;
  let frameWaiter = null, resumedAt = null, pageMs = 0;

  function releaseFrame() {
    if (!frameWaiter || owedFrames === 0 || (status.paused && !escape)) return;
    --owedFrames;
    const wake = frameWaiter;
    frameWaiter = null;
    resumedAt = performance.now();
    pageMs = 0;
    wake(escape ? 1 : 0);
  }

  function tick(now) {
    if (status.paused) {
      lastTick = null;
    } else {
      if (lastTick !== null) elapsedMs += now - lastTick;
      lastTick = now;
    }
    while (elapsedMs >= FrameMs) {
      elapsedMs -= FrameMs;
      ++owedFrames;
    }
    if (owedFrames > MaxOwedFrames) owedFrames = 1;
    if (escape && frameWaiter) owedFrames = Math.max(owedFrames, 1);
    releaseFrame();
    requestAnimationFrame(tick);
  }
  if (!fast) requestAnimationFrame(tick);

  // Fast mode gives the page a turn through a message, which browsers do not slow down. Paused,
  // the turn is held.
  const turn = new MessageChannel();
  let turnWaiter = null, turnHeld = false;
  function takeTurn() {
    turnHeld = false;
    const wake = turnWaiter;
    turnWaiter = null;
    if (wake) wake(escape ? 1 : 0);
  }
  turn.port1.onmessage = () => {
    if (status.paused && !escape) turnHeld = true;
    else takeTurn();
  };

  // Sound: an AudioContext at 48 kHz is made at once; browsers start it only after a key or a
  // tap on the page, which answering the first question gives. Where there can be no sound, the
  // page says why and the music keeps time with the clock, unheard.
  let audioContext = null, output = null, audioPosted = 0, held = false, startTimer = null;
  let audioSinceMs = null;  // without an audio output: the time the music has been kept to

  function noSound(reason) {
    status.audio = 'unavailable';
    status.soundProblem = reason;
    if (audioContext) audioContext.close().catch(() => {});
    audioContext = null;
    output = null;
    say(`No sound: ${reason}. The show runs without it.`);
    console.warn('kelvado: no sound: ' + reason);
  }

  async function setUpSound() {
    if (!window.isSecureContext) {
      noSound('browsers give a page sound only over https, from localhost or from a file, ' +
        'and this address is plain http');
      return;
    }
    if (!window.AudioContext || !window.AudioWorkletNode) {
      noSound('this browser has no AudioWorklet, which the page plays its sound through');
      return;
    }
    let workletUrl = 'audio-worklet.js';
    if (bundle) {
      // A data: address, as a file's page has no origin a blob: address would share.
      workletUrl = 'data:text/javascript,' + encodeURIComponent(bundle['audio-worklet.js']);
    }
    try {
      audioContext = new AudioContext({ sampleRate: AudioRate, latencyHint: 'interactive' });
    } catch (error) {
      noSound(`the browser would not open a sound output (${error.message})`);
      return;
    }
    try {
      await audioContext.audioWorklet.addModule(workletUrl);
    } catch (error) {
      noSound('the sound player, audio-worklet.js, could not be loaded');
      return;
    }
    if (!audioContext) return;  // given up meanwhile
    output = new AudioWorkletNode(audioContext, 'kelvado-output',
      { numberOfInputs: 0, outputChannelCount: [2] });
    output.port.onmessage = (event) => {
      status.audioFramesPlayed = event.data.played;
      status.underruns = event.data.underruns;
      status.peak = event.data.peak;
      status.level = event.data.level;
      if (event.data.ended && audioContext) audioContext.close();
    };
    output.connect(audioContext.destination);
    sendVolume();
    audioContext.onstatechange = readSoundState;
    readSoundState();
  }

  function readSoundState() {
    if (!audioContext || status.audio === 'ended' || status.audio === 'unavailable') return;
    if (audioContext.state === 'running') {
      status.audio = 'running';
      clearTimeout(startTimer);
      if (notice.textContent.startsWith('The browser has not allowed sound')) say('');
    } else if (audioContext.state === 'suspended') {
      status.audio = held ? 'paused' : 'blocked';
      if (!held && status.state === 'show') {
        say('The browser has not allowed sound yet: tap the page or press a key to start it.');
      }
    }
  }

  // After a key or a tap: the browser may start sound now. Where it still has not after a few
  // seconds (no audio device), the show goes on without.
  function startSound() {
    if (!audioContext || status.audio === 'ended' || held || document.hidden) return;
    if (audioContext.state !== 'suspended') return;
    audioContext.resume().then(readSoundState, () => {});
    if (startTimer === null) {
      startTimer = setTimeout(() => {
        if (audioContext && audioContext.state !== 'running' && !held && !document.hidden)
          noSound('the browser did not start its sound output (is there a sound device?)');
      }, SoundStartMs);
    }
  }

  // Sound is held while the show is paused or the tab is hidden.
  function syncSound() {
    if (!audioContext || status.audio === 'ended' || status.audio === 'unavailable') return;
    const hold = status.paused || document.hidden;
    if (hold && !held) {
      held = true;
      audioContext.suspend().then(readSoundState);
    } else if (!hold && held) {
      held = false;
      audioContext.resume().then(readSoundState, () => {});
    }
  }

  document.addEventListener('visibilitychange', () => {
    syncSound();
    lastTick = null;  // the hidden time is not owed as frames
    audioSinceMs = null;
  });

  // The host side of the program (Module.webHost), called from src/host/web.
  const webHost = {
    write(text) {
      if (status.firstQuestionMs === null) status.firstQuestionMs = performance.now();
      if (status.state === 'loading') {
        status.state = 'question';
        loading.hidden = true;
      }
      terminal.textContent += text.replace(/\r/g, '');
      terminal.scrollTop = terminal.scrollHeight;
    },
    readKey() {
      ask(++questionsAsked === 1 ? 'card' : 'port');
      if (keys.length) {
        status.question = null;
        showControls();
        return Promise.resolve(keys.shift());
      }
      return new Promise((deliver) => { keyWaiter = deliver; });
    },
    waitFrame(frame) {
      showScreen();
      status.framesDrawn = frame;
      if (resumedAt !== null) {
        const ms = performance.now() - resumedAt - pageMs;
        frameTimes.push(ms);
        frameTimeSum += ms;
        if (frameTimes.length > FrameTimeSamples) frameTimeSum -= frameTimes.shift();
      }
      return new Promise((wake) => {
        frameWaiter = wake;
        releaseFrame();
      });
    },
    yieldToPage(frame) {
      showScreen();
      status.framesDrawn = frame;
      return new Promise((wake) => {
        turnWaiter = wake;
        turn.port2.postMessage(0);
      });
    },
    escapePressed(frame) {
      status.framesDrawn = frame;
      return escape ? 1 : 0;
    },
    audioWanted() {
      if (status.audio === 'unavailable') {
        // No audio output: the music keeps time with the clock, unheard.
        const now = performance.now();
        if (audioSinceMs === null) audioSinceMs = now;
        const frames = Math.min(Math.floor((now - audioSinceMs) * AudioRate / 1000), AudioRate);
        audioSinceMs += frames * 1000 / AudioRate;
        return frames;
      }
      if (status.audio !== 'running' || !output) return 0;  // the music waits for the sound
      return Math.max(0, AudioLeadFrames - (audioPosted - status.audioFramesPlayed));
    },
    audio(samples, play) {
      status.audioFramesProduced += samples.length / 2;
      if (!play || !output) return;
      const copy = samples.slice();
      output.port.postMessage(copy, [copy.buffer]);
      audioPosted += samples.length / 2;
    },
    audioStop() {
      // A held output would not take the message: it is closed at once.
      if (output && !held) output.port.postMessage('end');
      else if (audioContext) audioContext.close();
      if (audioContext) status.audio = 'ended';
    },
    present(rgba, width, height, frame) {
      status.framesDrawn = status.frameShown = frame;
      if (!rgba) return;  // the same picture as the frame before
      const start = performance.now();
      frameImage.data.set(rgba);
      frameContext.putImageData(frameImage, 0, 0);
      framePresented = true;
      showScreen();
      // When the program owes another frame in this display frame, only that one is seen.
      if (fast || owedFrames === 0) drawScreen();
      pageMs += performance.now() - start;
    },
    // A page of the invitation has been composed: its lines, for a screen reader.
    page(text) {
      invitation.textContent = text.split('\n').map((line) => line.trim())
        .filter((line) => line).join('\n');
    },
    end(text, attributes, exitCode, problem) {
      showEndScreen(text, attributes);
      status.exitCode = exitCode;
      status.state = 'ended';
      status.paused = false;
      showControls();
      say(problem ? 'kelvado: ' + problem : status.soundProblem ? notice.textContent : '');
      if (problem) {
        status.error = problem;
        console.error('kelvado: ' + problem);
      }
    },
    fail,
  };

  // The end screen: text mode, code page 437 already turned into characters, a VGA attribute per
  // cell (foreground in the low nibble, background in bits 4-6). The cursor stays below it. A
  // screen reader gets its words without the frame.
  const TextColours = ['#000', '#00a', '#0a0', '#0aa', '#a00', '#a0a', '#a50', '#aaa',
    '#555', '#55f', '#5f5', '#5ff', '#f55', '#f5f', '#ff5', '#fff'];
  const FrameCharacters = /[\u2500-\u259f]/g;

  function showEndScreen(text, attributes) {
    endScreen.textContent = '';
    let cell = 0;
    const rows = text.split('\n').slice(0, -1);
    for (const row of rows) {
      let run = '', runAttribute = -1;
      const flush = () => {
        if (!run) return;
        const span = document.createElement('span');
        span.style.color = TextColours[runAttribute & 15];
        // Black is the screen's own: a black cell background would cover the descenders of
        // the row above, as rows are one em apart.
        if (runAttribute >> 4 & 7) span.style.background = TextColours[runAttribute >> 4 & 7];
        span.textContent = run;
        endScreen.append(span);
        run = '';
      };
      for (const character of row) {
        const attribute = attributes[cell++];
        if (attribute !== runAttribute) {
          flush();
          runAttribute = attribute;
        }
        run += character;
      }
      flush();
      endScreen.append('\n');
    }
    const cursor = document.createElement('span');
    cursor.className = 'cursor';
    cursor.textContent = '_';
    endScreen.append(cursor);
    terminal.hidden = true;
    screen.hidden = true;
    loading.hidden = true;
    endScreen.hidden = false;
    invitation.textContent = rows.map((row) => row.replace(FrameCharacters, ' ')
      .replace(/\s+/g, ' ').trim()).filter((row) => row).join('\n');
  }

  // Loading: the program's files with a progress line, or from the one-file page.
  function showProgress(received, total) {
    const kb = (n) => Math.round(n / 1024);
    loadingText.textContent = total > 0 ? `Loading the intro… ${kb(received)} of ${kb(total)} KB`
      : `Loading the intro… ${kb(received)} KB`;
    loadingProgress.hidden = false;
    if (total > 0) {
      loadingProgress.max = total;
      loadingProgress.value = Math.min(received, total);
    } else {
      loadingProgress.removeAttribute('value');
    }
  }

  // The program's files, fetched side by side with one progress line: the .wasm compiled as it
  // arrives, the .data whole. Compressed in transfer, a length is not that of what is read: the
  // total is then the build's figure.
  async function download() {
    const names = ['kelvado-wasm.wasm', 'kelvado-wasm.data'];
    const responses = await Promise.all(names.map(async (name) => {
      const response = await fetch(name);
      if (!response.ok) throw new Error(`${name} could not be loaded (${response.status})`);
      return response;
    }));
    let total = 0;
    for (const response of responses) {
      const length = Number(response.headers.get('content-length'));
      total = response.headers.get('content-encoding') || !length || total < 0 ? -1 : total + length;
    }
    if (total < 0) total = ProgramBytes;
    let received = 0;
    const counted = responses.map((response) => response.body.pipeThrough(new TransformStream({
      transform(chunk, controller) {
        received += chunk.length;
        showProgress(received, total);
        controller.enqueue(chunk);
      },
    })));
    return Promise.all([
      WebAssembly.compileStreaming(
        new Response(counted[0], { headers: { 'Content-Type': 'application/wasm' } })),
      new Response(counted[1]).arrayBuffer(),
    ]);
  }

  async function unpack(base64) {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('gzip'));
    return new Response(stream).arrayBuffer();
  }

  function loadScript(source) {
    return new Promise((resolve, reject) => {
      const script = document.createElement('script');
      script.src = source;
      script.onload = resolve;
      script.onerror = () => reject(new Error(`${source} could not be loaded`));
      document.body.append(script);
    });
  }

  async function start() {
    if (location.protocol === 'file:' && !bundle) {
      fail('this page cannot load its program from a folder on disk. Open kelvado.html, the ' +
        'one-file page, instead, or serve the folder (make serve, or any web server) and open ' +
        'its address.');
      return;
    }
    if (!window.WebAssembly) {
      fail('this browser has no WebAssembly, which the intro runs in.');
      return;
    }
    const args = [];
    if (fast) args.push('--fast');
    if (params.has('frames')) args.push('--frames', params.get('frames'));
    if (!fast) setUpSound();
    let wasm, data;
    try {
      if (bundle) {
        [wasm, data] = await Promise.all([
          unpack(bundle['kelvado-wasm.wasm']).then((bytes) => WebAssembly.compile(bytes)),
          unpack(bundle['kelvado-wasm.data'])]);
      } else {
        [, [wasm, data]] = await Promise.all([loadScript('kelvado-wasm.js'), download()]);
      }
    } catch (error) {
      fail(error.message);
      return;
    }
    loadingText.textContent = 'Starting…';
    loadingProgress.hidden = true;
    createKelvado({
      webHost,
      arguments: args,
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(wasm, imports).then((instance) => receive(instance, wasm),
          (error) => fail(`the program could not start: ${error.message}`));
        return {};
      },
      getPreloadedPackage: () => data,
      print: (text) => console.log(text),
      printErr: (text) => console.warn(text),
      onAbort: (what) => fail('the program stopped: ' + what),
    }).catch((error) => fail(String(error)));
  }

  showControls();
  start();
  // Offline after a first visit: the service worker keeps the folder's files.
  if ('serviceWorker' in navigator && !bundle && location.protocol !== 'file:') {
    addEventListener('load', () => navigator.serviceWorker.register('sw.js').catch(() => {}));
  }
})();
