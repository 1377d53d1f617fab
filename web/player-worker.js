// The module player's worker: modplay (modplay-wasm.js with its .wasm) runs here, off the page's
// thread. It plays: each module the page sends is written to the in-memory file system and loaded
// as modplay loads it, and its song is rendered a chunk at a time, a little ahead (Lead) of what
// is heard, straight to the audio worklet (over a port the page hands on, as the intro's machine
// worker does). Without sound (no output, or one the browser has not started) the worker's own
// clock paces it, so the song still goes on. Or it renders a whole song to a WAV file as
// `modplay --wav` does, with progress; the page runs a second worker for that.
//
// Messages from the page: {start: {wasm}}, {worklet: port}, {sound: bool} (the worklet plays),
// {load: {id, name, bytes}}, {play: bool}, {subsong: n}, {seek: seconds}, {toggle: channel},
// {loop: bool}, {stereo: percent}, {lanes: true} (the voices heard now), {wav: {name, bytes,
// subsong}}.
// To the page: {ready}, {fail}, {loaded: {info, wavName}, id} or {refused: message, id}, {status}
// (where the song heard now is, and the frames made), {lanes}, {ended}, {progress}, {wav: {name,
// bytes}} or {wavFailed}.
// Thread rules: one thread; every call into modplay returns at once.
'use strict';

if (typeof createModplay === 'undefined') importScripts('modplay-wasm.js');

(() => {
  const AudioRate = 48000;
  const Chunk = 1024;            // frames a render call makes (21 ms)
  const Lead = AudioRate / 8;    // 125 ms of sound made ahead of what is heard
  const WavChunks = 4;           // WAV chunks (64 KB each) between two progress reports
  const TickMs = 20;             // the worker's own clock's step, without sound

  let modplay = null;
  let worklet = null, sound = false;
  let loaded = false;
  let paused = true;             // held by the page (paused, or not started)
  let ended = false;             // the song has been made to its end
  let pendingSeek = null;        // a seek asked for while paused, taken when it goes on
  let produced = 0;              // sound frames made
  let clock = 0;                 // sound frames heard (the worklet's position, or the own clock)
  let lastTick = null;
  let marks = [];                // per chunk made: {at, status, lanes}, oldest first
  let songCount = 0;

  const post = (message, transfer) => postMessage(message, transfer || []);
  const call = (name, returns, types, args) => modplay.ccall(name, returns, types || [], args || []);

  // Makes sound until it is Lead ahead of the clock, then tells the page where the song heard
  // now is.
  function pump() {
    if (!loaded) return;
    while (!paused && !ended && produced - clock < Lead) {
      const status = JSON.parse(call('playerStatus', 'string'));
      const lanes = call('playerLanes', 'string');
      marks.push({ at: produced, status, lanes });
      const song = call('playerRender', 'number', ['number'], [Chunk]);
      const from = call('playerSamples', 'number') >> 1;
      const samples = modplay.HEAP16.slice(from, from + Chunk * 2);
      if (worklet && sound) worklet.postMessage({ at: produced, samples }, [samples.buffer]);
      produced += Chunk;
      if (song < Chunk) {
        // The song's last frame, in the song's time (a seek has made it other than the frames
        // made).
        ended = true;
        marks.push({ at: produced - Chunk + song, lanes: '[]', ended: true,
          status: { ...status, elapsed: status.elapsed + song / AudioRate } });
      }
    }
    report();
  }

  // The mark of what is heard now: the latest made at or before the clock.
  function heard() {
    while (marks.length > 1 && marks[1].at <= clock) marks.shift();
    return marks[0] || null;
  }

  function report() {
    const mark = heard();
    if (!mark) return;
    const status = { ...mark.status };
    const after = mark.ended ? 0 : Math.max(0, clock - mark.at) / AudioRate;
    status.elapsed = pendingSeek !== null ? pendingSeek : status.elapsed + after;
    post({ status, produced, heard: clock });
    if (mark.ended && !mark.told) {
      mark.told = true;
      post({ ended: true });
    }
  }

  // Without sound, the clock is the worker's own, run while the song plays.
  setInterval(() => {
    const now = performance.now();
    if (loaded && !sound && !paused && lastTick !== null) {
      clock = Math.min(produced, clock + (now - lastTick) * AudioRate / 1000);
      pump();
    }
    lastTick = now;
  }, TickMs);

  // What is made but not heard yet is dropped (a seek, another song): the worklet's queue too.
  function restart() {
    if (worklet && sound) worklet.postMessage('flush');
    clock = produced;
    marks = [];
  }

  function load({ id, name, bytes }) {
    const folder = `/songs/${++songCount}`;
    modplay.FS.mkdirTree(folder);
    const path = `${folder}/${name}`;
    modplay.FS.writeFile(path, new Uint8Array(bytes));
    const problem = call('playerLoad', 'string', ['string'], [path]);
    modplay.FS.unlink(path);
    restart();
    loaded = !problem;
    ended = false;
    pendingSeek = null;
    if (problem) {
      post({ refused: problem, id });
      return;
    }
    const info = JSON.parse(call('playerInfo', 'string'));
    post({ loaded: { info, wavName: call('playerWavName', 'string', ['string'], [name]) }, id });
  }

  // A whole song to a WAV file, reporting its progress; the file's bytes go to the page.
  function renderWav({ name, bytes, subsong }) {
    modplay.FS.mkdirTree('/wav');
    const path = `/wav/${name}`, output = `/wav/${call('playerWavName', 'string', ['string'], [name])}`;
    modplay.FS.writeFile(path, new Uint8Array(bytes));
    let problem = call('wavBegin', 'string', ['string', 'string', 'number'], [path, output, subsong]);
    modplay.FS.unlink(path);
    if (problem) {
      post({ wavFailed: problem });
      return;
    }
    const step = () => {
      const done = call('wavStep', 'number', ['number'], [WavChunks]);
      post({ progress: done });
      if (done < 1) {
        setTimeout(step, 0);
        return;
      }
      problem = call('wavFinish', 'string');
      if (problem) {
        post({ wavFailed: problem });
        return;
      }
      const file = modplay.FS.readFile(output);
      modplay.FS.unlink(output);
      post({ wav: { name: output.slice(5), bytes: file.buffer } }, [file.buffer]);
    };
    step();
  }

  // modplay's seek, from the song's time at the last frame made (which becomes the time heard).
  function seek(seconds) {
    pendingSeek = null;
    ended = false;
    call('playerSeek', null, ['number'], [seconds]);
    restart();
  }

  const waiting = [];  // messages that came before modplay was ready

  function handle(message) {
    if (message.load) {
      load(message.load);
    } else if (message.play !== undefined) {
      paused = !message.play;
      if (!paused && ended && heard() && heard().ended) {  // heard to its end: from the start
        call('playerPlay', null, ['number'], [heard().status.subsong]);
        ended = false;
        restart();
      }
      if (!paused && pendingSeek !== null) seek(pendingSeek);
      pump();
    } else if (message.subsong !== undefined) {
      call('playerPlay', null, ['number'], [message.subsong]);
      ended = false;
      pendingSeek = null;
      restart();
      pump();
    } else if (message.seek !== undefined) {
      if (paused) {
        pendingSeek = message.seek;
        report();
      } else {
        seek(message.seek);
        pump();
      }
    } else if (message.toggle !== undefined) {
      call('playerToggle', null, ['number'], [message.toggle]);
    } else if (message.loop !== undefined) {
      call('playerSetLoop', null, ['number'], [message.loop ? 1 : 0]);
    } else if (message.stereo !== undefined) {
      call('playerSetStereo', null, ['number'], [message.stereo]);
    } else if (message.lanes) {
      const mark = heard();
      post({ lanes: mark ? JSON.parse(mark.lanes) : [] });
    } else if (message.wav) {
      renderWav(message.wav);
    }
  }

  onmessage = (event) => {
    const message = event.data;
    if (message.start) {
      createModplay({
        instantiateWasm(imports, receive) {
          WebAssembly.instantiate(message.start.wasm, imports).then(
            ({ instance, module }) => receive(instance, module),
            (error) => post({ fail: `modplay could not start: ${error.message}` }));
          return {};
        },
        print: (text) => console.log(text),
        printErr: (text) => console.warn(text),
        onAbort: (what) => post({ fail: `modplay stopped: ${what}` }),
      }).then((instance) => {
        modplay = instance;
        post({ ready: true });
        waiting.splice(0).forEach(handle);
      }, (error) => post({ fail: String(error) }));
    } else if (message.worklet) {
      worklet = message.worklet;
      worklet.onmessage = (report) => {
        if (!sound || report.data.position === undefined) return;
        clock = Math.min(produced, report.data.position);
        pump();
      };
    } else if (message.sound !== undefined) {
      if (message.sound === sound) return;
      sound = message.sound;
      if (modplay) restart();
      pump();
    } else if (modplay) {
      handle(message);
    } else {
      waiting.push(message);
    }
  };
})();
