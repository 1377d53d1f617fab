// The machine's worker: the program (kelvado-wasm.js with its .wasm and .data) runs here, off the
// page's thread, so that drawing, layout and garbage collection on the page never hold up the
// sound. This is the program's host (Module.webHost, called from src/host/web): the questions'
// text and keys, the frames and the sound, each tagged with the machine's time.
//
// One clock: sound frame s is the machine's time s / 48000 and frame n its time n / 70 s. The
// machine runs a little ahead (Lead) of the clock it is given: with sound, the position the
// audio worklet has reached (it reports here directly, so a busy page cannot starve it);
// without, the page's clock. The page shows each frame when its time is heard (page.js). While
// there is no sound, the latest sound is kept, so that when sound starts it joins at the page's
// time, not at the music's start.
//
// Messages from the page: {start: {wasm, data, args}} (the .wasm's and .data's bytes), {key}, {escape}, {hold} (paused or
// hidden), {clock} (the page's time in sound frames), {worklet: port}, {sound: from} (play from
// that sound frame on; null: no more sound), {recycle: buffer} (a frame's pixels, to use again),
// {voices: on} (send the card's voices with each frame, for the Card view, or stop).
// To the page: {write}, {ask}, {frame, rgba, programMs, produced, voices}, {held} (the machine
// has stopped, or goes on), {page}, {end, produced}, {fail}. A frame's voices, while asked for,
// are {lanes, channels} of that frame's time (src/player/voice_lanes.h), else null.
// Thread rules: one thread; the program runs between the page's messages, through Asyncify.
'use strict';

if (typeof createKelvado === 'undefined') importScripts('kelvado-wasm.js');

(() => {
  const AudioRate = 48000;
  const Lead = AudioRate / 5;    // 200 ms of sound made ahead of the clock
  const Kept = AudioRate;        // sound kept while unheard: 1 s
  const Pixels = 320 * 200 * 4;

  let escape = false, hold = false;
  let clock = 0;                 // the page's time, or the worklet's position, in sound frames
  let produced = 0;              // sound frames the machine has made
  let worklet = null, playing = false, playFrom = 0;
  let kept = [];                 // unheard chunks: {at, samples}, oldest first
  let keptFrames = 0;
  let keyWaiter = null, frameWaiter = null;
  let resumedAt = null;          // when the program last went on after a wait
  let voicesWanted = false;
  let voices = null;             // the card's voices at the last retrace: {frame, lanes, channels}
  const pool = [];               // frame buffers back from the page

  const post = (message, transfer) => postMessage(message, transfer || []);

  // A waiting retrace goes on once the machine is less than Lead ahead of the clock.
  function release() {
    if (!frameWaiter) return;
    if (!escape && (hold || produced - clock >= Lead)) return;
    const wake = frameWaiter;
    frameWaiter = null;
    resumedAt = performance.now();
    wake(escape ? 1 : 0);
  }

  // A chunk for the worklet, less what comes before the time the sound starts at.
  function sendAudio(at, samples) {
    const skip = Math.max(0, playFrom - at);
    if (skip * 2 >= samples.length) return;
    const rest = skip ? samples.slice(skip * 2) : samples;
    worklet.postMessage({ at: at + skip, samples: rest }, [rest.buffer]);
  }

  // Sound from sound frame `from` on: what is kept from there, then all that is made.
  function startSound(from) {
    playing = worklet !== null && from !== null;
    if (!playing) return;
    playFrom = from;
    clock = Math.max(clock, from);
    // One message, so the worklet never starts on a piece of it.
    if (kept.length) {
      const samples = new Int16Array(keptFrames * 2);
      kept.forEach((chunk) => samples.set(chunk.samples, (chunk.at - kept[0].at) * 2));
      sendAudio(kept[0].at, samples);
    }
    kept = [];
    keptFrames = 0;
  }

  const webHost = {
    write(text) {
      post({ write: text });
    },
    readKey() {
      post({ ask: true });
      return new Promise((deliver) => { keyWaiter = deliver; });
    },
    waitFrame() {
      return new Promise((wake) => {
        frameWaiter = wake;
        release();
      });
    },
    // Fast: a turn for the worker's messages (Esc, pause), held while paused.
    yieldToPage() {
      return new Promise((wake) => {
        const go = () => (hold && !escape ? setTimeout(go, 20) : wake(escape ? 1 : 0));
        setTimeout(go, 0);
      });
    },
    escapePressed() {
      return escape ? 1 : 0;
    },
    audio(view, play) {
      const frames = view.length / 2;
      const at = produced;
      produced += frames;
      if (!play) return;
      const samples = view.slice();
      if (playing) {
        sendAudio(at, samples);
        return;
      }
      kept.push({ at, samples });
      keptFrames += frames;
      while (keptFrames - kept[0].samples.length / 2 >= Kept)
        keptFrames -= kept.shift().samples.length / 2;
    },
    audioStop() {
      if (worklet) worklet.postMessage('end');
    },
    present(rgba, width, height, frame) {
      let programMs = null;
      if (resumedAt !== null) programMs = performance.now() - resumedAt;
      resumedAt = null;
      const withVoices = voicesWanted && voices && voices.frame === frame
        ? { lanes: voices.lanes, channels: voices.channels } : null;
      if (!rgba) {
        post({ frame, rgba: null, programMs, produced, voices: withVoices });
        return;
      }
      const buffer = pool.pop() || new ArrayBuffer(Pixels);
      new Uint8Array(buffer).set(rgba);
      post({ frame, rgba: buffer, programMs, produced, voices: withVoices }, [buffer]);
    },
    wantsLanes() {
      return voicesWanted;
    },
    lanes(json, channels, frame) {
      voices = { frame, lanes: JSON.parse(json), channels };
    },
    page(text) {
      post({ page: text });
    },
    end(text, attributes, exitCode, problem) {
      post({ end: { text, attributes, exitCode, problem }, produced });
    },
    fail(message) {
      post({ fail: message });
    },
  };

  onmessage = (event) => {
    const message = event.data;
    if (message.start) {
      const { wasm, data, args } = message.start;
      createKelvado({
        webHost,
        arguments: args,
        instantiateWasm(imports, receive) {
          WebAssembly.instantiate(wasm, imports).then(
            ({ instance, module }) => receive(instance, module),
            (error) => webHost.fail(`the program could not start: ${error.message}`));
          return {};
        },
        getPreloadedPackage: () => data,
        print: (text) => console.log(text),
        printErr: (text) => console.warn(text),
        onAbort: (what) => webHost.fail('the program stopped: ' + what),
      }).catch((error) => webHost.fail(String(error)));
    } else if (message.key !== undefined) {
      if (keyWaiter) {
        const deliver = keyWaiter;
        keyWaiter = null;
        deliver(message.key);
      }
    } else if (message.escape) {
      escape = true;
      release();
    } else if (message.hold !== undefined) {
      hold = message.hold;
      release();
      post({ held: hold });
    } else if (message.clock !== undefined) {
      if (!playing) clock = message.clock;
      release();
    } else if (message.worklet) {
      worklet = message.worklet;
      worklet.onmessage = (report) => {
        if (!playing) return;
        clock = report.data.position;
        release();
      };
    } else if (message.sound !== undefined) {
      startSound(message.sound);
      release();
    } else if (message.voices !== undefined) {
      voicesWanted = !!message.voices;
      if (!voicesWanted) voices = null;
    } else if (message.recycle) {
      if (pool.length < 4) pool.push(message.recycle);
    }
  };
})();
