// The card's voices, one lane per channel (a plain stand-in for the drawn view): each lane a
// button that mutes or unmutes its channel, saying its note, sample and volume.
//   const view = new KelvadoVoiceView(container, { onToggle(channel) {} });
//   view.draw(lanes, mutedMask, channels);
'use strict';

window.KelvadoVoiceView = class KelvadoVoiceView {
  constructor(container, { onToggle }) {
    this.element = document.createElement('div');
    this.element.className = 'voice-view';
    this.onToggle = onToggle;
    this.buttons = [];
    container.append(this.element);
  }

  draw(lanes, mutedMask, channels) {
    while (this.buttons.length < channels) {
      const channel = this.buttons.length;
      const button = document.createElement('button');
      button.type = 'button';
      button.addEventListener('click', () => this.onToggle(channel));
      this.element.append(button);
      this.buttons.push(button);
    }
    while (this.buttons.length > channels) this.buttons.pop().remove();
    const byChannel = new Map(lanes.map((lane) => [lane.channel, lane]));
    this.buttons.forEach((button, channel) => {
      const lane = byChannel.get(channel);
      const muted = (mutedMask >>> channel & 1) === 1;
      const text = `${channel + 1} ${lane ? `${lane.note} ${lane.sample}` : '---'}` +
        (muted ? ' (muted)' : '');
      if (button.textContent !== text) button.textContent = text;
      button.setAttribute('aria-pressed', String(muted));
      button.style.setProperty('--volume', lane ? lane.volume : 0);
    });
  }
};
