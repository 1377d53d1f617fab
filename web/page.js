// The page around the program: the first screen (title, poster, the questions as terminal text
// answered with keys or buttons), the show in a canvas, the sound through an AudioWorklet (pause,
// mute, volume), the end screen as coloured text, what a screen reader is told, and the status
// object window.kelvado. The program itself runs in a worker (machine-worker.js), which sends
// its sound straight to the worklet: nothing the page does can starve the sound.
//
// The Card view (the Card button, key c) shows the card's voices under the picture, frame by frame
// with it (voice-view.js draws them; the worker sends them with each frame while it is shown).
// It only reads the card: the show's frames and sound are the same with it as without.
//
// One clock: the show's frames follow the sound the visitor hears. Each frame n is the machine's
// time n / 70 s and each sound frame s its time s / 48000 s; the page shows, at every display
// frame, the frame whose time is being heard at the speakers now (the worklet's position, less
// the audio output's latency as the audio context gives it). Without sound (a silent show, no
// sound output, or sound not allowed yet), the page's own clock runs the show at 70 frames a
// second; when sound starts later, it joins at the page's time, not at the music's start.
//
// "Play a module" (and files dropped on the page) leaves the intro for the module player, whose
// code (player.js, player-worker.js and modplay-wasm) is loaded only then.
//
// Address parameters: keys=y2 types those keys at start, frames=N presses Esc after frame N,
// fast=1 runs in virtual time as fast as possible (no sound is played; it is produced and counted).
// A background tab pauses both the show and the music; they go on where they were when it is
// shown again.
//
// The program comes from beside the page (kelvado-wasm.js, .wasm, .data, machine-worker.js,
// audio-worklet.js), or, in the one-file page kelvado.html, from window.kelvadoFiles: the .wasm
// and .data gzipped as base64, the worklet as text, and the worker's scripts (kelvado-wasm.js
// and machine-worker.js) in the page's <script type="text/plain" id="kelvado-worker">.
'use strict';

(() => {
  const Width = 320, Height = 200;
  const FramesPerSecond = 70;
  const AudioRate = 48000;
  const FrameTimeSamples = 700;
  const SoundStartMs = 3000;  // after a key or a tap, the time the browser gets to start sound
  const MaxStepMs = 100;      // the page's clock goes on by no more than this a display frame
  const Ports = ['210h', '220h', '230h', '240h', '250h', '260h', '270h', '280h'];
  const CardPort = '220h';     // where the emulated card answers
  const Title = 'Kelvado 2026: the invitation';
  // The .wasm and .data together, for the progress line when the server sends them compressed
  // (web/build.sh writes the figure in).
  const ProgramBytes = Number('@PROGRAM_BYTES@') || 0;

  const params = new URLSearchParams(location.search);
  const fast = params.get('fast') === '1';
  const bundle = window.kelvadoFiles || null;
  const $ = (id) => document.getElementById(id);
  const main = document.querySelector('main');
  const terminal = $('terminal'), screen = $('screen'), poster = $('poster');
  const endScreen = $('endscreen'), frameCanvas = $('frame'), notice = $('notice');
  const help = $('help'), announce = $('announce'), invitation = $('invitation');
  const loading = $('loading'), loadingText = $('loading-text');
  const loadingProgress = $('loading-progress'), pausedSign = $('paused-sign');
  const pauseButton = $('pause'), muteButton = $('mute'), volumeInput = $('volume');
  const fullscreenButton = $('fullscreen'), againButton = $('again');
  const cardViewButton = $('card-view'), voicesBox = $('voices');
  const touch = matchMedia('(pointer: coarse)').matches ||
    (navigator.maxTouchPoints > 0 && matchMedia('(hover: none)').matches);

  // The status object: read by the tests, documented in the README.
  let frameTimeSum = 0;
  const frameTimes = [];
  const status = {
    state: 'loading',        // loading, question, show, ended, failed, player (the module
                             // player has the page: see player below)
    question: null,          // while asking: 'card' (music or not), then 'port'
    music: null,             // the first answer: true for y, false for any other key
    framesDrawn: 0,          // frames the show has drawn
    frameShown: 0,           // the frame the canvas shows
    pictureTime: null,       // the machine's time of the frame on screen, in seconds
    soundTime: null,         // the machine's time of the sound leaving the speakers now, in
                             // seconds (null while none is heard)
    audioFramesProduced: 0,  // 48 kHz stereo frames the audio clock produced
    audioFramesPlayed: 0,    // of those, frames the audio output played
    underruns: 0,            // times the audio output ran dry while playing
    player: null,            // the module player's state once it is used (player.js)
    peak: 0,                 // loudest sample the program sent, 0..32767
    level: 0,                // loudest sample heard (after mute and volume) in the last 20 ms
    audio: fast ? 'off' : 'starting',  // off, starting, blocked, running, paused, unavailable, ended
    soundProblem: null,      // why there is no sound, when status.audio is 'unavailable'
    paused: false,
    cardView: false,         // the Card view is shown
    voicesFrame: null,       // the last frame whose card voices the Card view showed
    held: false,             // the machine has stopped for a pause or a hidden tab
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

  let worker = null;

  function say(text) {
    notice.textContent = text;
  }

  // Messages begin with a capital, file names as they are.
  function sentence(message) {
    return /^[\w-]+\.\w/.test(message) ? message : message.charAt(0).toUpperCase() + message.slice(1);
  }

  function fail(message) {
    if (status.state === 'failed' || status.state === 'player') return;
    status.state = 'failed';
    status.question = null;
    status.error = message;
    say('');
    loadingText.textContent = sentence(message);
    loadingProgress.hidden = true;
    loading.hidden = false;
    showControls();
    if (worker) worker.terminate();
    console.error('kelvado: ' + message);
  }

  // Full screen, where the browser has it (not on an iPhone).
  // The whole page goes full screen, the controls with the picture: on a phone they are the only
  // way to pause or end the show.
  const requestFullscreen = main.requestFullscreen || main.webkitRequestFullscreen;
  const canFullscreen = !!requestFullscreen &&
    (document.fullscreenEnabled || document.webkitFullscreenEnabled) === true;
  fullscreenButton.hidden = !canFullscreen;
  const isFullscreen = () => !!(document.fullscreenElement || document.webkitFullscreenElement);

  function toggleFullscreen() {
    if (!canFullscreen) return;
    if (isFullscreen()) {
      (document.exitFullscreen || document.webkitExitFullscreen).call(document);
    } else {
      const asked = requestFullscreen.call(main);
      if (asked && asked.catch) asked.catch(() => say('Full screen is not allowed here.'));
    }
  }
  for (const name of ['fullscreenchange', 'webkitfullscreenchange']) {
    document.addEventListener(name, () => {
      fullscreenButton.textContent = isFullscreen() ? 'Leave full screen' : 'Full screen';
    });
  }

  // The help line, the buttons and what a screen reader hears follow the state. The help is
  // written for touch on touch screens, for keys elsewhere.
  const fullscreenHelp = canFullscreen ? ', <kbd>f</kbd> is full screen' : '';
  const hearing = () => status.music === true && status.audio !== 'unavailable' &&
    status.audio !== 'off';

  function showControls() {
    const state = status.state, question = status.question;
    main.classList.toggle('first', state === 'loading' || state === 'question' ||
      (state === 'failed' && status.framesDrawn === 0));
    $('card-buttons').hidden = question !== 'card';
    $('port-buttons').hidden = question !== 'port';
    $('show-buttons').hidden = state !== 'show';
    cardViewButton.hidden = !cardViewOffered();
    $('sound-controls').hidden = !hearing();
    // A silent answer: the show runs, and the page offers it again with music.
    $('music-buttons').hidden = status.music !== false || (state !== 'show' && state !== 'ended');
    // After a failure, trying again helps unless the page is a file that cannot load at all.
    $('end-buttons').hidden = state !== 'ended' &&
      (state !== 'failed' || (location.protocol === 'file:' && !bundle));
    againButton.textContent = state === 'failed' ? 'Try again' : 'Play again';
    $('module-buttons').hidden = !['loading', 'question', 'ended'].includes(state);
    pausedSign.hidden = !(state === 'show' && status.paused);
    let text = '';
    if (state === 'loading') {
      text = 'Loading the intro…';
    } else if (question === 'card') {
      text = touch
        ? 'The intro asks for a Gravis UltraSound, the sound card its music is made for: ' +
          'With music plays it on an emulated one, Silent runs the show without sound.'
        : 'The intro asks for a Gravis UltraSound, the sound card its music is made for: ' +
          '<kbd>y</kbd> (With music) plays it on an emulated one, <kbd>n</kbd> (Silent) runs ' +
          'the show without sound.';
    } else if (question === 'port') {
      text = touch ? `Pick the card's port: the card answers at ${CardPort}.`
        : `Pick the card's port with <kbd>1</kbd>…<kbd>8</kbd>: the card answers at ` +
          `${CardPort} (<kbd>2</kbd>).`;
    } else if (state === 'show') {
      text = touch ? 'Pause holds the show, End ends it' +
          (cardViewOffered() ? ', Card shows the card\'s voices.' : '.')
        : '<kbd>Esc</kbd> or End ends the show, <kbd>p</kbd> pauses' +
          (hearing() ? ', <kbd>m</kbd> mutes' : '') +
          (cardViewOffered() ? ', <kbd>c</kbd> shows the card\'s voices' : '') +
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

  // Focus goes to the next control a visitor wants: after each answer, End and Play again.
  function focus(element) {
    if (element && !element.hidden && element.offsetParent !== null) element.focus();
  }

  // Keys: answers for the console, Esc for the show. ?keys= are typed first. A key at a question
  // is an answer unless it belongs to the page: f (full screen), Tab, and Enter or Space on a
  // focused control.
  const keys = Array.from(params.get('keys') || '', (c) => c.charCodeAt(0) & 0xFF);
  let questionsAsked = 0, asking = false;
  let escape = false, gestured = false;

  function keyCode(event) {
    if (event.key === 'Escape') return 0x1B;
    if (event.key === 'Enter') return 0x0D;
    if (event.key.length === 1 && event.key.charCodeAt(0) < 0x80) return event.key.charCodeAt(0);
    return null;
  }

  function deliver(code) {
    asking = false;
    const first = status.question === 'card';
    status.question = null;
    if (first) {
      status.music = code === 0x59 || code === 0x79;
      if (!status.music) say('No music: you answered N');
    }
    showControls();
    // A Card view kept from an earlier visit gets the voices from the show's first frame on.
    if (first && status.music && cardViewKept()) worker.postMessage({ voices: true });
    worker.postMessage({ key: code });
    if (first && !status.music) focus($('again-with-music'));
  }

  function ask(question) {
    status.question = question;
    if (status.state === 'loading') {
      status.state = 'question';
      loading.hidden = true;
    }
    asking = true;
    if (keys.length) {
      deliver(keys.shift());
      return;
    }
    showControls();
    announce.textContent = question === 'card' ? CardQuestion : PortQuestion;
    if (question === 'port') focus($('port-buttons').querySelector('.card'));
    else if (sessionStorage.getItem('kelvado-again')) focus($('card-buttons').querySelector('button'));
    try { sessionStorage.removeItem('kelvado-again'); } catch (e) { /* storage may be off */ }
  }

  function answer(code) {
    if (asking) deliver(code);
    else keys.push(code);
  }

  function onControl(event) {
    const target = event.target;
    return target instanceof HTMLElement && target.closest('button, input, a, label') !== null;
  }

  addEventListener('keydown', (event) => {
    if (status.state === 'player') return;  // the player's keys (player.js)
    gestured = true;
    setUpSound();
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
      else if ((key === 'm' || key === 'M') && hearing()) setMuted(!status.muted);
      else if ((key === 'c' || key === 'C') && cardViewOffered()) setCardView(!status.cardView);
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
  addEventListener('pointerdown', () => {
    if (status.state === 'player') return;
    gestured = true;
    setUpSound();
    startSound();
  });
  fullscreenButton.addEventListener('click', toggleFullscreen);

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
  againButton.addEventListener('click', () => {
    try { sessionStorage.setItem('kelvado-again', '1'); } catch (e) { /* storage may be off */ }
    location.assign(location.pathname);
  });
  // Again, answering y: the port question is the visitor's, and answering it starts the sound.
  $('again-with-music').addEventListener('click', () => location.assign(location.pathname + '?keys=y'));
  pauseButton.addEventListener('click', () => setPaused(!status.paused));
  cardViewButton.addEventListener('click', () => setCardView(!status.cardView));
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
    if (escape || !worker) return;
    escape = true;
    worker.postMessage({ escape: true });
  }

  function setPaused(on) {
    if (status.state !== 'show' || status.paused === on) return;
    status.paused = on;
    pauseButton.textContent = on ? 'Resume' : 'Pause';
    pauseButton.setAttribute('aria-pressed', String(on));
    showControls();
    syncHold();
  }

  function setMuted(on) {
    status.muted = on;
    muteButton.textContent = on ? 'Unmute' : 'Mute';
    muteButton.setAttribute('aria-pressed', String(on));
    sendVolume();
  }

  // The Card view: offered in a show with music (a silent show leaves the card alone). The
  // visitor's choice is kept for the next visit.
  let voiceView = null;
  const cardViewOffered = () => status.state === 'show' && status.music === true &&
    typeof window.KelvadoVoiceView === 'function';

  function cardViewKept() {
    try { return localStorage.getItem('kelvado-card-view') === '1'; } catch (e) { return false; }
  }

  function setCardView(on, remember = true) {
    on = on && cardViewOffered();
    if (status.cardView === on) return;
    status.cardView = on;
    if (on && !voiceView) voiceView = new window.KelvadoVoiceView(voicesBox, {});
    voicesBox.hidden = !on;
    main.classList.toggle('voices', on);
    cardViewButton.setAttribute('aria-pressed', String(on));
    if (worker) worker.postMessage({ voices: on });
    fitVoices();
    if (!remember) return;
    try { localStorage.setItem('kelvado-card-view', on ? '1' : '0'); } catch (e) { /* none */ }
  }

  // The picture makes room for the view below it and its margins (index.html's --voices).
  function fitVoices() {
    const room = status.cardView ? voicesBox.offsetHeight + 16 : 0;
    main.style.setProperty('--voices', `${room}px`);
  }
  new ResizeObserver(fitVoices).observe(voicesBox);

  function sendVolume() {
    if (output) output.port.postMessage({ volume: status.muted ? 0 : status.volume / 100 });
  }

  // Media keys and the lock screen's controls: play, pause and stop (End).
  const media = navigator.mediaSession;
  if (media && window.MediaMetadata) {
    media.metadata = new MediaMetadata({ title: Title, artist: 'Fjellbit' });
    const actions = { play: () => setPaused(false), pause: () => setPaused(true), stop: endShow };
    for (const [action, handler] of Object.entries(actions)) {
      try { media.setActionHandler(action, handler); } catch (e) { /* not offered here */ }
    }
  }

  // A screen wake lock held while each call says it is wanted (one for each user of it: the
  // show's here, the module player's in player.js). The browser lets it go when the tab is
  // hidden; the next call that wants it asks again.
  function screenKeeper() {
    let wakeLock = null;
    return (want) => {
      if (want && !wakeLock && navigator.wakeLock) {
        wakeLock = navigator.wakeLock.request('screen').catch(() => null);
        wakeLock.then((lock) => {
          if (lock) lock.addEventListener('release', () => { wakeLock = null; });
          else wakeLock = null;
        });
      } else if (!want && wakeLock) {
        wakeLock.then((lock) => lock && lock.release()).catch(() => {});
        wakeLock = null;
      }
    };
  }
  window.kelvadoScreenKeeper = screenKeeper;

  // The screen stays on during the show, and may sleep when it is paused or has ended.
  const keepScreen = screenKeeper();
  function syncWakeLock() {
    if (media) media.playbackState = status.state !== 'show' ? 'none' : status.paused ? 'paused' : 'playing';
    keepScreen(status.state === 'show' && !status.paused && !document.hidden && !fast);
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
    poster.hidden = true;
    loading.hidden = true;
    screen.hidden = false;
    showControls();
    if (!status.music) focus($('again-with-music'));
    else focus(pauseButton);
    announce.textContent = 'The show has started.';
    if (cardViewKept()) setCardView(true);
    setUpSound();
    readSoundState();
    syncWakeLock();
  }

  // Shows a frame from the worker, and the card's voices at its time where they came with it; its
  // pixels go back to be used again.
  function showFrame(frame, rgba, voices) {
    status.frameShown = frame;
    status.pictureTime = frame / FramesPerSecond;
    if (voices && voiceView && status.cardView) {
      voiceView.draw(voices.lanes, 0, voices.channels);
      status.voicesFrame = frame;
    }
    if (!rgba) return;
    frameImage.data.set(new Uint8Array(rgba));
    frameContext.putImageData(frameImage, 0, 0);
    framePresented = true;
    worker.postMessage({ recycle: rgba }, [rgba]);
    drawScreen();
  }

  // The frames the machine has made ahead, shown when their time comes.
  let waiting = [];

  // The clock, in sound frames of the machine's time. The page's: real time, stopped while held
  // (a pause, a hidden tab). The sound's: the worklet's report of which sound frame it put out at
  // which audio-context frame, and the context frame at the speakers now.
  let pageClock = 0, lastTick = null, lastClockSent = -1;
  let soundFrom = null;       // the sound frame the sound started at, once asked for
  let lastReport = null;      // {position, frame} from the worklet

  function heardNow() {
    if (!audioContext || !lastReport || lastReport.position === null ||
        audioContext.state !== 'running') return null;
    let contextSeconds;
    const stamp = audioContext.getOutputTimestamp ? audioContext.getOutputTimestamp() : null;
    if (stamp && stamp.contextTime > 0 && stamp.performanceTime > 0) {
      contextSeconds = stamp.contextTime + (performance.now() - stamp.performanceTime) / 1000;
    } else {
      contextSeconds = audioContext.currentTime - (audioContext.baseLatency || 0) -
        (audioContext.outputLatency || 0);
    }
    const heard = lastReport.position - (lastReport.frame - contextSeconds * AudioRate);
    return heard >= soundFrom ? heard : null;
  }

  function tick(now) {
    requestAnimationFrame(tick);
    if (status.state !== 'show' && status.state !== 'question') {
      lastTick = null;
      return;
    }
    const heard = soundFrom !== null ? heardNow() : null;
    if (heard !== null) {
      pageClock = heard;
    } else if (status.state === 'show' && !holding()) {
      if (lastTick !== null) pageClock += Math.min(now - lastTick, MaxStepMs) * AudioRate / 1000;
    }
    lastTick = holding() ? null : now;
    status.soundTime = heard !== null ? heard / AudioRate : null;
    if (soundFrom === null && pageClock !== lastClockSent && worker) {
      worker.postMessage({ clock: pageClock });
      lastClockSent = pageClock;
    }
    joinSound();
    const due = Math.floor(pageClock * FramesPerSecond / AudioRate);
    let latest = null;
    while (waiting.length && waiting[0].frame <= due) {
      const next = waiting.shift();
      if (next.rgba && latest && latest.rgba) worker.postMessage({ recycle: latest.rgba }, [latest.rgba]);
      latest = next.rgba || !latest ? next
        : { frame: next.frame, rgba: latest.rgba, voices: next.voices };
    }
    if (latest) showFrame(latest.frame, latest.rgba, latest.voices);
  }
  if (!fast) requestAnimationFrame(tick);

  // Sound: an AudioContext at 48 kHz, made at the first key or tap (browsers start one only
  // after those, and making the first one holds the page's thread a while) or when the show
  // starts. Where there can be no sound, the page says why and the show runs on the page's clock.
  let audioContext = null, output = null, held = false, startTimer = null, soundSetUp = false;

  function noSound(reason) {
    status.audio = 'unavailable';
    status.soundProblem = reason;
    if (audioContext) audioContext.close().catch(() => {});
    audioContext = null;
    output = null;
    if (soundFrom !== null && worker) worker.postMessage({ sound: null });
    soundFrom = null;
    if (status.music !== false) say(`No sound: ${reason}. The show runs without it.`);
    showControls();
    console.warn('kelvado: no sound: ' + reason);
  }

  // The sound worklet's address: its file, or in a file's page its text from the bundle (a data:
  // address, as such a page has no origin a blob: address would share).
  function soundWorkletUrl() {
    return bundle ? 'data:text/javascript,' + encodeURIComponent(bundle['audio-worklet.js'])
      : 'audio-worklet.js';
  }
  // The worklet's stereo node, connected to the speakers; `onReport` takes each of its reports.
  function soundOutput(context, onReport) {
    const node = new AudioWorkletNode(context, 'kelvado-output',
      { numberOfInputs: 0, outputChannelCount: [2] });
    node.port.onmessage = (event) => onReport(event.data);
    node.connect(context.destination);
    return node;
  }
  // The module player (player.js) makes its sound the same way.
  window.kelvadoSound = { workletUrl: soundWorkletUrl, output: soundOutput };

  async function setUpSound() {
    if (soundSetUp || fast) return;
    soundSetUp = true;
    if (!window.isSecureContext) {
      noSound('browsers give a page sound only over https, from localhost or from a file, ' +
        'and this address is plain http');
      return;
    }
    if (!window.AudioContext || !window.AudioWorkletNode) {
      noSound('this browser has no AudioWorklet, which the page plays its sound through');
      return;
    }
    const workletUrl = soundWorkletUrl();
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
    output = soundOutput(audioContext, (report) => {
      status.audioFramesPlayed = report.played;
      status.underruns = report.underruns;
      status.peak = report.peak;
      status.level = report.level;
      lastReport = report.position === null ? lastReport : report;
      if (report.ended && audioContext) audioContext.close();
    });
    sendVolume();
    audioContext.onstatechange = readSoundState;
    connectWorklet();
    readSoundState();
  }

  // The worker sends its sound to the worklet over a channel of their own.
  function connectWorklet() {
    if (!worker || !output) return;
    const channel = new MessageChannel();
    output.port.postMessage({ worker: channel.port1 }, [channel.port1]);
    worker.postMessage({ worklet: channel.port2 }, [channel.port2]);
  }

  // Once the show runs with music and the output plays, the sound starts at the page's time as
  // it will be when the first of it reaches the speakers.
  function joinSound() {
    if (soundFrom !== null || status.music !== true || status.state !== 'show' ||
        status.audio !== 'running' || !output || !worker) return;
    const latency = (audioContext.outputLatency || 0) + (audioContext.baseLatency || 0) + 0.02;
    soundFrom = Math.round(pageClock + latency * AudioRate);
    worker.postMessage({ sound: soundFrom });
  }

  function readSoundState() {
    if (!audioContext || status.audio === 'ended' || status.audio === 'unavailable') return;
    if (audioContext.state === 'running') {
      status.audio = 'running';
      clearTimeout(startTimer);
      if (notice.textContent.startsWith('The browser has not allowed sound')) say('');
      joinSound();
    } else if (audioContext.state === 'suspended') {
      status.audio = held ? 'paused' : 'blocked';
      // Once a key or a tap has been given, the browser is starting the sound (or, without
      // a sound device, will not): the visitor is not asked again.
      if (!held && !gestured && status.state === 'show' && status.music) {
        say('The browser has not allowed sound yet: tap the page or press a key to start it.');
      }
    }
    showControls();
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

  // The machine and the sound are held while the show is paused or the tab is hidden.
  const holding = () => status.paused || document.hidden;
  function syncHold() {
    const hold = holding();
    if (worker && status.state === 'show') worker.postMessage({ hold });
    if (!hold) status.held = false;
    lastTick = null;  // the held time is not owed as frames
    syncWakeLock();
    if (!audioContext || status.audio === 'ended' || status.audio === 'unavailable') return;
    if (hold && !held) {
      held = true;
      audioContext.suspend().then(readSoundState);
    } else if (!hold && held) {
      held = false;
      audioContext.resume().then(readSoundState, () => {});
    }
  }
  document.addEventListener('visibilitychange', syncHold);

  // The worker's messages: the program's console, frames, pages, its end.
  function fromWorker(event) {
    const message = event.data;
    if (message.frame !== undefined) {
      showScreen();
      status.framesDrawn = message.frame;
      status.audioFramesProduced = message.produced;
      if (message.programMs !== null) {
        frameTimes.push(message.programMs);
        frameTimeSum += message.programMs;
        if (frameTimes.length > FrameTimeSamples) frameTimeSum -= frameTimes.shift();
      }
      if (fast) showFrame(message.frame, message.rgba, message.voices);
      else waiting.push({ frame: message.frame, rgba: message.rgba, voices: message.voices });
    } else if (message.write !== undefined) {
      if (status.firstQuestionMs === null) status.firstQuestionMs = performance.now();
      terminal.textContent += message.write.replace(/\r/g, '');
      terminal.scrollTop = terminal.scrollHeight;
    } else if (message.ask) {
      ask(++questionsAsked === 1 ? 'card' : 'port');
    } else if (message.held !== undefined) {
      status.held = message.held;
    } else if (message.page !== undefined) {
      showScreen();
      // A page of the invitation has been composed: its lines, for a screen reader.
      invitation.textContent = message.page.split('\n').map((line) => line.trim())
        .filter((line) => line).join('\n');
    } else if (message.end) {
      status.audioFramesProduced = message.produced;
      ended(message.end);
    } else if (message.fail !== undefined) {
      fail(message.fail);
    }
  }

  function ended({ text, attributes, exitCode, problem }) {
    // The last frames made are shown: a fast run's limit, or a real-time run's frame limit.
    const last = waiting.at(-1);
    if (last) showFrame(last.frame, waiting.findLast((w) => w.rgba)?.rgba || null);
    waiting = [];
    worker.terminate();
    setCardView(false, false);  // the card has stopped; the choice stays for the next show
    if (output) output.port.postMessage('end');
    else if (audioContext) audioContext.close();
    if (audioContext) status.audio = 'ended';
    showEndScreen(text, attributes);
    status.exitCode = exitCode;
    status.state = 'ended';
    status.paused = false;
    showControls();
    syncWakeLock();
    say(problem ? 'kelvado: ' + problem : status.soundProblem ? notice.textContent
      : status.music === false ? notice.textContent : '');
    announce.textContent = 'The show has ended. The end screen lists who made the intro; ' +
      'Play again starts over.';
    focus(againButton);
    if (problem) {
      status.error = problem;
      console.error('kelvado: ' + problem);
    }
  }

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
    poster.hidden = true;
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

  // The program's files, fetched side by side with one progress line, whole: the worker compiles
  // the .wasm, so the page's thread stays free. Compressed in transfer, a length is not that of
  // what is read: the total is then the build's figure.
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
    return Promise.all(counted.map((body) => new Response(body).arrayBuffer()));
  }

  async function unpack(base64) {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('gzip'));
    return new Response(stream).arrayBuffer();
  }

  // The worker: its file beside the page, or, in the one-file page, its text.
  function startWorker() {
    if (!bundle) return new Worker('machine-worker.js');
    const text = $('kelvado-worker').textContent;
    return new Worker(URL.createObjectURL(new Blob([text], { type: 'text/javascript' })));
  }

  async function start() {
    if (location.protocol === 'file:' && !bundle) {
      fail('this page cannot load its program from a folder on disk. Open kelvado.html, the ' +
        'one-file page, instead, or serve the folder (make serve, or any web server) and open ' +
        'its address.');
      return;
    }
    if (!window.WebAssembly || !window.Worker) {
      fail('this browser has no WebAssembly or no workers, which the intro runs in.');
      return;
    }
    const args = [];
    if (fast) args.push('--fast');
    if (params.has('frames')) args.push('--frames', params.get('frames'));
    worker = startWorker();
    worker.onmessage = fromWorker;
    worker.onerror = (event) => {
      event.preventDefault();
      fail(`the program's worker stopped: ${event.message || 'machine-worker.js could not be loaded'}`);
    };
    let wasm, data;
    try {
      if (bundle) {
        [wasm, data] = await Promise.all([
          unpack(bundle['kelvado-wasm.wasm']), unpack(bundle['kelvado-wasm.data'])]);
      } else {
        [wasm, data] = await download();
      }
    } catch (error) {
      fail(error.message);
      return;
    }
    if (status.state === 'failed' || status.state === 'player') return;
    loadingText.textContent = 'Starting…';
    loadingProgress.hidden = true;
    worker.postMessage({ start: { wasm, data, args } }, [wasm, data]);
  }

  // The module player: the intro stops (its worker and its sound) and the player takes the page.
  // Its code comes from beside the page, or from the one-file page's bundle, once.
  let playerCode = null;

  function loadScript(name) {
    return new Promise((resolve, reject) => {
      const script = document.createElement('script');
      if (bundle) {
        script.textContent = bundle[name];
        document.head.append(script);
        resolve();
        return;
      }
      script.src = name;
      script.onload = resolve;
      script.onerror = () => reject(new Error(`${name} could not be loaded`));
      document.head.append(script);
    });
  }

  function leaveIntro() {
    if (status.state === 'player') return;
    if (worker) worker.terminate();
    worker = null;
    waiting = [];
    soundSetUp = true;
    if (audioContext) audioContext.close().catch(() => {});
    audioContext = null;
    output = null;
    status.state = 'player';
    status.question = null;
    status.paused = false;
    clearTimeout(startTimer);
    showControls();
    syncWakeLock();
    say('');
  }

  function openPlayer(files) {
    if (!files.length) return;
    if (location.protocol === 'file:' && !bundle) return;  // the page says to open kelvado.html
    leaveIntro();
    playerCode ||= loadScript('player.js');
    playerCode.then(() => window.KelvadoPlayer.add(files), (error) => {
      say(`The module player could not be loaded: ${error.message}`);
      playerCode = null;
    });
  }

  const moduleFiles = $('module-files');
  $('play-module').addEventListener('click', () => moduleFiles.click());
  moduleFiles.addEventListener('change', () => {
    openPlayer([...moduleFiles.files]);
    moduleFiles.value = '';
  });
  const carriesFiles = (event) => event.dataTransfer && [...event.dataTransfer.types].includes('Files');
  addEventListener('dragover', (event) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = 'copy';
  });
  addEventListener('drop', (event) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    openPlayer([...event.dataTransfer.files]);
  });

  showControls();
  start();
  // Offline after a first visit: the service worker keeps the folder's files.
  if ('serviceWorker' in navigator && !bundle && location.protocol !== 'file:') {
    addEventListener('load', () => navigator.serviceWorker.register('sw.js').catch(() => {}));
  }
})();
