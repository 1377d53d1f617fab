// Plays the program's 48 kHz stereo output: the machine's worker posts chunks of interleaved
// 16-bit samples straight here ({at, samples}: `at` is the chunk's first sound frame in the
// machine's time), over a port the page hands on ({worker: port}); this queue hands them to Web
// Audio 128 frames at a time, at the volume the page last posted ({volume: 0..1}, reached over
// one render quantum so a change does not click). Every 4 render quanta it tells the worker the
// sound frame it has reached, which paces the machine, and every 8 it tells the page what it
// played, the underruns (a render quantum that found too little queued once playing had begun),
// the loudest sample it was sent and the loudest it put out since the last report, and which
// sound frame it put out at which frame of the audio context (the page works out from that what
// is heard now); 'flush' (from the worker) drops what is queued and waits for the next chunk;
// 'end' drops what is queued and stops for good.
'use strict';

const WorkerQuanta = 4;
const ReportQuanta = 8;

class KelvadoOutput extends AudioWorkletProcessor {
  constructor() {
    super();
    this.queue = [];  // {at, samples}: Int16Array chunks, interleaved left, right
    this.offset = 0;  // samples of queue[0] already played
    this.worker = null;
    this.position = null;  // the sound frame to put out next
    this.started = false;
    this.ended = false;
    this.played = 0;
    this.underruns = 0;
    this.peak = 0;
    this.level = 0;
    this.volume = 1;
    this.target = 1;
    this.quanta = 0;
    this.port.onmessage = (event) => {
      if (event.data === 'end') {
        this.ended = true;
        this.queue = [];
        this.report(null);
      } else if (event.data.volume !== undefined) {
        this.target = event.data.volume;
      } else if (event.data.worker) {
        this.worker = event.data.worker;
        this.worker.onmessage = (chunk) => {
          if (this.ended) return;
          if (chunk.data === 'flush') {
            this.queue = [];
            this.offset = 0;
            this.started = false;
            return;
          }
          this.queue.push(chunk.data);
          this.started = true;
        };
      }
    };
  }

  report(from) {
    this.port.postMessage({
      played: this.played, underruns: this.underruns, peak: this.peak,
      level: Math.round(this.level * 32768), ended: this.ended, position: from,
      frame: currentFrame,
    });
    this.level = 0;
  }

  process(inputs, outputs) {
    const [left, right] = outputs[0];
    const from = this.queue.length ? this.queue[0].at + this.offset / 2 : null;
    const volumeFrom = this.volume, volumeTo = this.target;
    this.volume = volumeTo;
    let frame = 0;
    while (frame < left.length && this.queue.length > 0) {
      const chunk = this.queue[0].samples;
      let at = this.offset;
      for (; frame < left.length && at < chunk.length; ++frame, at += 2) {
        const l = chunk[at], r = chunk[at + 1];
        const gain = (volumeFrom + (volumeTo - volumeFrom) * frame / left.length) / 32768;
        left[frame] = l * gain;
        right[frame] = r * gain;
        const loudest = Math.max(Math.abs(l), Math.abs(r));
        if (loudest > this.peak) this.peak = loudest;
        if (loudest * gain > this.level) this.level = loudest * gain;
      }
      this.played += (at - this.offset) / 2;
      if (at >= chunk.length) {
        this.queue.shift();
        this.offset = 0;
      } else {
        this.offset = at;
      }
    }
    if (frame < left.length) {
      left.fill(0, frame);
      right.fill(0, frame);
      if (this.started && !this.ended) ++this.underruns;
    }
    if (from !== null) this.position = from + frame;
    ++this.quanta;
    if (this.worker && this.position !== null && this.quanta % WorkerQuanta === 0)
      this.worker.postMessage({ position: this.position });
    if (this.quanta % ReportQuanta === 0 && !this.ended) this.report(from);
    return !this.ended;
  }
}

registerProcessor('kelvado-output', KelvadoOutput);
