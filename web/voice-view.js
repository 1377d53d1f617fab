// The card's voices, drawn: one lane per channel of the song, each with its channel number, the
// note and sample its card voice plays, a volume bar, the pan position, and a bar through the
// sample with the loop shaded and a marker where the voice is. A channel whose voice is silent
// gets an empty lane. The lanes are the wasm entries' voiceLanesJson (src/player/voice_lanes.h).
//
//   const view = new KelvadoVoiceView(container, { onToggle(channel) { ... } });
//   view.draw(lanes, mutedMask, channels);  // as often as new lanes come; painted at most once
//                                           // a display frame
//   view.element                            // the root, appended to container
//
// With onToggle each lane is a button (44 px high on a touch screen) that calls it with the
// lane's channel (0-based); without, the lanes are a plain list, as low as on a desktop. Either way a screen reader
// reads each lane as text, brought up to date about once a second, not with every picture.
// A classic script (the one-file page inlines it): it defines window.KelvadoVoiceView.
'use strict';

(() => {
  const LabelEveryMs = 1000;
  const Colours = {
    background: '#0b0b0b', lane: '#161616', text: '#ddd', dim: '#777', volume: '#6c6',
    track: '#2a2a2a', loop: '#365a66', marker: '#fff', pan: '#fc5', muted: '#c66',
  };
  const Styles = `
    .voice-view { position: relative; width: 100%; box-sizing: border-box;
      background: ${Colours.background}; border-radius: 6px; }
    .voice-view canvas { position: absolute; inset: 0; width: 100%; height: 100%;
      pointer-events: none; }
    .voice-view .lanes { position: relative; list-style: none; margin: 0; padding: 4px;
      display: grid; gap: 2px; }
    .voice-view .lane { display: block; box-sizing: border-box; height: 26px; margin: 0;
      padding: 0; min-width: 0; border: 0; border-radius: 3px; background: transparent;
      color: transparent; font: inherit; text-align: left; overflow: hidden; white-space: nowrap; }
    .voice-view button.lane { cursor: pointer; min-height: 0; }
    .voice-view button.lane:hover { background: rgba(255, 255, 255, 0.06); }
    .voice-view button.lane:focus-visible { outline: 2px solid #fc5; outline-offset: -2px; }
    @media (pointer: coarse) { .voice-view button.lane { height: 44px; } }
  `;

  function addStyles() {
    if (document.getElementById('voice-view-styles')) return;
    const style = document.createElement('style');
    style.id = 'voice-view-styles';
    style.textContent = Styles;
    document.head.append(style);
  }

  const panWord = (pan) => (pan <= 3 ? 'left' : pan >= 12 ? 'right' : pan === 7 || pan === 8
    ? 'centre' : pan < 7 ? 'left of centre' : 'right of centre');

  // What a screen reader reads for a lane.
  function laneText(channel, lane) {
    const name = `channel ${channel + 1}`;
    if (!lane) return `${name}: silent`;
    return `${name}: ${lane.note === '---' ? 'no note' : lane.note}, sample ${lane.sample}, ` +
      `volume ${Math.round(lane.volume * 100)}%, pan ${panWord(lane.pan)}` +
      (lane.looping ? ', looping' : '');
  }

  class KelvadoVoiceView {
    constructor(container, options = {}) {
      addStyles();
      this.onToggle = typeof options.onToggle === 'function' ? options.onToggle : null;
      this.element = document.createElement('div');
      this.element.className = 'voice-view';
      this.canvas = document.createElement('canvas');
      this.canvas.setAttribute('aria-hidden', 'true');
      this.list = document.createElement(this.onToggle ? 'div' : 'ul');
      this.list.className = 'lanes';
      this.list.setAttribute('aria-label', "The card's voices");
      if (this.onToggle) this.list.setAttribute('role', 'group');
      this.element.append(this.canvas, this.list);
      container.append(this.element);
      this.context = this.canvas.getContext('2d');
      this.rows = [];
      this.lanes = [];
      this.muted = 0;
      this.channels = 0;
      this.pending = false;
      this.labelledAt = -Infinity;
      this.labelledMuted = -1;
      new ResizeObserver(() => this.schedule()).observe(this.element);
    }

    // New lanes: kept, and painted at the next display frame.
    draw(lanes, mutedMask, channels) {
      this.lanes = Array.isArray(lanes) ? lanes : [];
      this.muted = mutedMask >>> 0;
      const count = Math.max(0, Math.min(32, channels | 0));
      if (count !== this.channels) this.build(count);
      this.schedule();
    }

    schedule() {
      if (this.pending) return;
      this.pending = true;
      requestAnimationFrame(() => {
        this.pending = false;
        this.paint();
      });
    }

    // One row per channel: a button or a list item over the canvas, where its lane is painted.
    build(count) {
      this.channels = count;
      this.list.textContent = '';
      this.rows = [];
      // Two columns of lanes for many channels on a wide view.
      this.list.style.gridTemplateColumns =
        count > 8 ? 'repeat(auto-fit, minmax(300px, 1fr))' : '1fr';
      for (let channel = 0; channel < count; ++channel) {
        const row = document.createElement(this.onToggle ? 'button' : 'li');
        row.className = 'lane';
        if (this.onToggle) {
          row.type = 'button';
          row.addEventListener('click', () => this.onToggle(channel));
        }
        this.list.append(row);
        this.rows.push(row);
      }
      this.labelledAt = -Infinity;
    }

    // The rows' text, at most once a LabelEveryMs (at once when the mutes or channels change).
    label(byChannel) {
      const now = performance.now();
      if (now - this.labelledAt < LabelEveryMs && this.muted === this.labelledMuted) return;
      this.labelledAt = now;
      this.labelledMuted = this.muted;
      this.rows.forEach((row, channel) => {
        const muted = (this.muted >>> channel & 1) === 1;
        const text = laneText(channel, byChannel[channel]);
        if (this.onToggle) {
          row.textContent = `Mute ${text}`;
          row.setAttribute('aria-pressed', String(muted));
        } else {
          row.textContent = text.charAt(0).toUpperCase() + text.slice(1) + (muted ? ', muted' : '');
        }
      });
    }

    paint() {
      const byChannel = [];
      for (const lane of this.lanes)
        if (lane && lane.channel >= 0 && lane.channel < this.channels)
          byChannel[lane.channel] = lane;
      this.label(byChannel);
      if (!this.element.isConnected || this.element.offsetParent === null) return;
      const ratio = window.devicePixelRatio || 1;
      const width = this.element.clientWidth, height = this.element.clientHeight;
      const pixelWidth = Math.round(width * ratio), pixelHeight = Math.round(height * ratio);
      if (this.canvas.width !== pixelWidth || this.canvas.height !== pixelHeight) {
        this.canvas.width = pixelWidth;
        this.canvas.height = pixelHeight;
      }
      const c = this.context;
      c.setTransform(ratio, 0, 0, ratio, 0, 0);
      c.clearRect(0, 0, width, height);
      this.rows.forEach((row, channel) => {
        const box = {
          x: row.offsetLeft, y: row.offsetTop, w: row.offsetWidth, h: row.offsetHeight,
        };
        this.paintLane(c, box, channel, byChannel[channel], (this.muted >>> channel & 1) === 1);
      });
    }

    // A lane: number, note, sample, volume bar, pan, then the sample's bar to the lane's end.
    paintLane(c, box, channel, lane, muted) {
      const { x, y, w, h } = box;
      const middle = y + h / 2;
      const font = Math.max(11, Math.min(14, h * 0.5));
      c.fillStyle = Colours.lane;
      c.fillRect(x, y, w, h);
      c.font = `${font}px ui-monospace, "DejaVu Sans Mono", Consolas, monospace`;
      c.textBaseline = 'middle';
      c.globalAlpha = muted ? 0.45 : 1;
      const em = font * 0.62;  // one monospace character
      let at = x + 4;
      c.fillStyle = muted ? Colours.muted : Colours.dim;
      c.fillText(String(channel + 1).padStart(2, ' '), at, middle);
      at += em * 3;
      c.fillStyle = lane ? Colours.text : Colours.dim;
      c.fillText(lane ? lane.note : '···', at, middle);
      at += em * 4;
      c.fillStyle = Colours.dim;
      c.fillText(lane ? String(lane.sample).padStart(2, '0') : '··', at, middle);
      at += em * 3;
      // Volume: a bar rising from the left.
      const volumeWidth = Math.max(24, Math.min(64, w * 0.12));
      const barHeight = Math.max(6, h * 0.36);
      c.fillStyle = Colours.track;
      c.fillRect(at, middle - barHeight / 2, volumeWidth, barHeight);
      if (lane) {
        c.fillStyle = Colours.volume;
        c.fillRect(at, middle - barHeight / 2, volumeWidth * Math.max(0, Math.min(1, lane.volume)),
          barHeight);
      }
      at += volumeWidth + 8;
      // Pan: a line from left to right with a marker at the position (0..15).
      const panWidth = Math.max(24, Math.min(48, w * 0.1));
      c.fillStyle = Colours.track;
      c.fillRect(at, middle - 1, panWidth, 2);
      c.fillRect(at + panWidth / 2 - 0.5, middle - barHeight / 2, 1, barHeight);
      if (lane) {
        c.fillStyle = Colours.pan;
        const px = at + panWidth * Math.max(0, Math.min(15, lane.pan)) / 15;
        c.fillRect(px - 2, middle - barHeight / 2, 4, barHeight);
      }
      at += panWidth + 10;
      // The sample: its length across the rest, the loop shaded, a marker where the voice is.
      const sampleWidth = x + w - 6 - at;
      if (sampleWidth > 8) {
        c.fillStyle = Colours.track;
        c.fillRect(at, middle - barHeight / 2, sampleWidth, barHeight);
        if (lane && lane.end > 0) {
          const place = (bytes) => at + sampleWidth * Math.max(0, Math.min(1, bytes / lane.end));
          if (lane.looping && lane.loopEnd > lane.loopStart) {
            c.fillStyle = Colours.loop;
            c.fillRect(place(lane.loopStart), middle - barHeight / 2,
              Math.max(1, place(lane.loopEnd) - place(lane.loopStart)), barHeight);
          }
          c.fillStyle = Colours.marker;
          c.fillRect(place(lane.position) - 1, y + 3, 2, h - 6);
        }
      }
      if (muted) {
        c.globalAlpha = 1;
        c.fillStyle = Colours.muted;
        c.fillRect(x + 4, middle, Math.min(w - 8, em * 2.2), 1.5);
        if (sampleWidth > em * 8) c.fillText('muted', at + 6, middle);
      }
      c.globalAlpha = 1;
    }
  }

  window.KelvadoVoiceView = KelvadoVoiceView;
})();
