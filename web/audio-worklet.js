// Plays the program's 48 kHz stereo output: the page posts chunks of interleaved 16-bit samples,
// this queue hands them to Web Audio 128 frames at a time, at the volume the page last posted
// ({volume: 0..1}, reached over one render quantum so a change does not click). It reports what
// it played, the underruns (a render quantum that found too little queued once playing had
// begun), the loudest sample it was sent and the loudest it put out since the last report, about
// every 20 ms; 'end' drops what is queued and stops for good.
'use strict';

const ReportQuanta = 8;

class KelvadoOutput extends AudioWorkletProcessor {
  constructor() {
    super();
    this.queue = [];  // Int16Array chunks, interleaved left, right
    this.offset = 0;  // samples of queue[0] already played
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
        this.report();
      } else if (event.data.volume !== undefined) {
        this.target = event.data.volume;
      } else if (!this.ended) {
        this.queue.push(event.data);
        this.started = true;
      }
    };
  }

  report() {
    this.port.postMessage({
      played: this.played, underruns: this.underruns, peak: this.peak,
      level: Math.round(this.level * 32768), ended: this.ended,
    });
    this.level = 0;
  }

  process(inputs, outputs) {
    const [left, right] = outputs[0];
    const from = this.volume, to = this.target;
    this.volume = to;
    let frame = 0;
    while (frame < left.length && this.queue.length > 0) {
      const chunk = this.queue[0];
      let at = this.offset;
      for (; frame < left.length && at < chunk.length; ++frame, at += 2) {
        const l = chunk[at], r = chunk[at + 1];
        const gain = (from + (to - from) * frame / left.length) / 32768;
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
    if (++this.quanta % ReportQuanta === 0 && !this.ended) this.report();
    return !this.ended;
  }
}

registerProcessor('kelvado-output', KelvadoOutput);
