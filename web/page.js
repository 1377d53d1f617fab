// The page around the program (the host side of src/platform/web): the questions as terminal
// text answered with keys, the show in a canvas paced at 70 frames a second, the sound through an
// AudioWorklet, the end screen as coloured text, and the status object window.kelvado.
//
// Address parameters: keys=y2 types those keys at start, frames=N presses Esc after frame N,
// fast=1 runs in virtual time as fast as possible (no sound is played; it is produced and counted).
// A background tab pauses both the show and the music; they go on where they were when it is
// shown again.
'use strict';

(() => {
  const Width = 320, Height = 200;
  const FrameMs = 1000 / 70;
  const MaxOwedFrames = 6;   // further behind than this (a stall), the show does not race
  const AudioRate = 48000;
  const AudioLeadFrames = 12000;  // 250 ms of sound queued ahead of what is playing
  const FrameTimeSamples = 700;

  const params = new URLSearchParams(location.search);
  const fast = params.get('fast') === '1';
  const $ = (id) => document.getElementById(id);
  const display = $('display'), terminal = $('terminal'), screen = $('screen');
  const endScreen = $('endscreen'), frameCanvas = $('frame'), notice = $('notice');

  // The status object: read by the tests, documented in the README.
  const frameTimes = [];
  const status = {
    state: 'loading',        // loading, question, show, ended, failed
    framesDrawn: 0,          // frames the show has drawn
    frameShown: 0,           // the frame the canvas shows
    audioFramesProduced: 0,  // 48 kHz stereo frames the audio clock produced
    audioFramesPlayed: 0,    // of those, frames the audio output played
    underruns: 0,            // times the audio output ran dry while playing
    peak: 0,                 // loudest sample played, 0..32767
    audio: fast ? 'off' : 'starting',  // off, starting, blocked, running, paused, unavailable, ended
    exitCode: null,
    error: null,
    firstQuestionMs: null,   // from navigation start to the first question on the page
    get wasmFrameMs() {      // median time the program takes per frame (the page's drawing not
                             // counted), over the last 700 frames in real time
      const sorted = frameTimes.slice().sort((a, b) => a - b);
      return sorted.length ? sorted[sorted.length >> 1] : null;
    },
  };
  window.kelvado = status;

  function say(text) {
    notice.textContent = text;
  }

  function fail(message) {
    if (status.state === 'failed') return;
    status.state = 'failed';
    status.error = message;
    say('kelvado: ' + message);
    console.error('kelvado: ' + message);
  }

  // Keys: answers for the console, Esc for the show. ?keys= are typed first.
  const keys = Array.from(params.get('keys') || '', (c) => c.charCodeAt(0) & 0xFF);
  let keyWaiter = null;
  let escape = false;

  function keyCode(event) {
    if (event.key === 'Escape') return 0x1B;
    if (event.key === 'Enter') return 0x0D;
    if (event.key.length === 1 && event.key.charCodeAt(0) < 0x80) return event.key.charCodeAt(0);
    return null;
  }

  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else display.requestFullscreen().catch(() => say('Full screen is not allowed here.'));
  }

  addEventListener('keydown', (event) => {
    startSound();
    if (event.altKey && event.key === 'Enter') {
      toggleFullscreen();
    } else if (status.state === 'show') {
      if (event.key === 'Escape') escape = true;
      else if (event.key === 'f' || event.key === 'F') toggleFullscreen();
      else return;
    } else if (status.state === 'loading' || status.state === 'question') {
      const code = keyCode(event);
      if (code === null || event.ctrlKey || event.metaKey || event.altKey) return;
      keys.push(code);
      if (keyWaiter) {
        const deliver = keyWaiter;
        keyWaiter = null;
        deliver(keys.shift());
      }
    } else {
      return;
    }
    event.preventDefault();
  });
  $('fullscreen').addEventListener('click', toggleFullscreen);
  addEventListener('pointerdown', () => startSound());

  // The show: frames arrive as RGBA in the 320x200 frame canvas. The screen canvas holds it
  // enlarged by a whole factor without smoothing, and the browser fits that to the 4:3 box with
  // smoothing: the pixels stay crisp and no row looks taller than another.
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
    screenContext.imageSmoothingEnabled = false;
    screenContext.drawImage(frameCanvas, 0, 0, screen.width, screen.height);
  }
  new ResizeObserver(drawScreen).observe(screen);

  function showScreen() {
    if (status.state !== 'question' && status.state !== 'loading') return;
    status.state = 'show';
    terminal.hidden = true;
    screen.hidden = false;
  }

  // The 70 Hz clock: requestAnimationFrame runs at the display's rate; each callback adds the time
  // passed and owes the program a frame for every 1/70 s in it.
  let owedFrames = 0, elapsedMs = 0, lastTick = null;
  let frameWaiter = null, resumedAt = null, pageMs = 0;

  function releaseFrame() {
    if (!frameWaiter || owedFrames === 0) return;
    --owedFrames;
    const wake = frameWaiter;
    frameWaiter = null;
    resumedAt = performance.now();
    pageMs = 0;
    wake(escape ? 1 : 0);
  }

  function tick(now) {
    if (lastTick !== null) elapsedMs += now - lastTick;
    lastTick = now;
    while (elapsedMs >= FrameMs) {
      elapsedMs -= FrameMs;
      ++owedFrames;
    }
    if (owedFrames > MaxOwedFrames) owedFrames = 1;
    if (escape && frameWaiter) owedFrames = Math.max(owedFrames, 1);
    releaseFrame();
    updateSoundNotice();
    requestAnimationFrame(tick);
  }
  if (!fast) requestAnimationFrame(tick);

  // Fast mode gives the page a turn through a message, which browsers do not slow down.
  const turn = new MessageChannel();
  let turnWaiter = null;
  turn.port1.onmessage = () => {
    const wake = turnWaiter;
    turnWaiter = null;
    wake(escape ? 1 : 0);
  };

  // Sound: an AudioContext at 48 kHz is made at once; browsers start it only after a key or a
  // click on the page, which answering the first question gives.
  let audioContext = null, output = null, audioPosted = 0, pausedByHiding = false;
  let audioSinceMs = null;  // without an audio output: the time the music has been kept to

  async function setUpSound() {
    if (!window.AudioWorkletNode) {
      status.audio = 'unavailable';
      return;
    }
    try {
      audioContext = new AudioContext({ sampleRate: AudioRate, latencyHint: 'interactive' });
      await audioContext.audioWorklet.addModule('audio-worklet.js');
      output = new AudioWorkletNode(audioContext, 'kelvado-output',
        { numberOfInputs: 0, outputChannelCount: [2] });
      output.port.onmessage = (event) => {
        status.audioFramesPlayed = event.data.played;
        status.underruns = event.data.underruns;
        status.peak = event.data.peak;
        if (event.data.ended) audioContext.close();
      };
      output.connect(audioContext.destination);
      audioContext.onstatechange = readSoundState;
      readSoundState();
    } catch (error) {
      console.warn('kelvado: no sound:', error);
      output = null;
      status.audio = 'unavailable';
    }
  }

  function readSoundState() {
    if (!audioContext || status.audio === 'ended') return;
    if (audioContext.state === 'running') status.audio = 'running';
    else if (audioContext.state === 'suspended') status.audio = pausedByHiding ? 'paused' : 'blocked';
  }

  function startSound() {
    if (audioContext && audioContext.state === 'suspended' && !document.hidden &&
        status.audio !== 'ended')
      audioContext.resume().then(readSoundState, () => {});
  }

  function updateSoundNotice() {
    if (status.state !== 'show') return;
    if (status.audio === 'blocked') say('The browser has not allowed sound yet: click the page ' +
      'or press a key to start it.');
    else if (status.audio === 'unavailable') say('No sound: this browser offers no AudioWorklet ' +
      'here (it needs https or localhost).');
    else if (notice.textContent) say('');
  }

  document.addEventListener('visibilitychange', () => {
    if (!audioContext || status.audio === 'ended') return;
    if (document.hidden && audioContext.state === 'running') {
      pausedByHiding = true;
      audioContext.suspend().then(readSoundState);
    } else if (!document.hidden && pausedByHiding) {
      pausedByHiding = false;
      audioContext.resume().then(readSoundState);
    }
    lastTick = null;  // the hidden time is not owed as frames
  });

  // The host side of the program (Module.webHost), called from src/platform/web.
  const webHost = {
    write(text) {
      if (status.firstQuestionMs === null) status.firstQuestionMs = performance.now();
      if (status.state === 'loading') status.state = 'question';
      terminal.textContent += text.replace(/\r/g, '');
      terminal.scrollTop = terminal.scrollHeight;
    },
    readKey() {
      if (keys.length) return Promise.resolve(keys.shift());
      return new Promise((deliver) => { keyWaiter = deliver; });
    },
    waitFrame(frame) {
      showScreen();
      status.framesDrawn = frame;
      if (resumedAt !== null) {
        frameTimes.push(performance.now() - resumedAt - pageMs);
        if (frameTimes.length > FrameTimeSamples) frameTimes.shift();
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
      if (output) output.port.postMessage('end');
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
    end(text, attributes, exitCode, problem) {
      showEndScreen(text, attributes);
      status.exitCode = exitCode;
      status.state = 'ended';
      say(problem ? 'kelvado: ' + problem : '');
      if (problem) {
        status.error = problem;
        console.error('kelvado: ' + problem);
      }
    },
    fail,
  };

  // The end screen: text mode, code page 437 already turned into characters, a VGA attribute per
  // cell (foreground in the low nibble, background in bits 4-6). The cursor stays below it.
  const TextColours = ['#000', '#00a', '#0a0', '#0aa', '#a00', '#a0a', '#a50', '#aaa',
    '#555', '#55f', '#5f5', '#5ff', '#f55', '#f5f', '#ff5', '#fff'];

  function showEndScreen(text, attributes) {
    endScreen.textContent = '';
    let cell = 0;
    for (const row of text.split('\n').slice(0, -1)) {
      let run = '', runAttribute = -1;
      const flush = () => {
        if (!run) return;
        const span = document.createElement('span');
        span.style.color = TextColours[runAttribute & 15];
        span.style.background = TextColours[runAttribute >> 4 & 7];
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
    endScreen.hidden = false;
  }

  // Start: the sound and the program, side by side.
  const args = [];
  if (fast) args.push('--fast');
  if (params.has('frames')) args.push('--frames', params.get('frames'));
  if (!fast) setUpSound();
  const script = document.createElement('script');
  script.src = 'kelvado-wasm.js';
  script.onerror = () => fail('kelvado-wasm.js could not be loaded');
  script.onload = () => {
    createKelvado({
      webHost,
      arguments: args,
      print: (text) => console.log(text),
      printErr: (text) => console.warn(text),
      onAbort: (what) => fail('the program stopped: ' + what),
    }).catch((error) => fail(String(error)));
  };
  document.body.append(script);
})();
