// The show's sound on the audio thread: chunks of 16-bit stereo samples, one
// per frame, played in order. It reports how much it has played (the clock
// the pictures follow) and every block it had to fill with silence after
// the sound began, short of the end.
'use strict';

const PREBUFFER = 2048;  // sample frames queued before playback begins

class ShowOutput extends AudioWorkletProcessor {
  constructor() {
    super();
    this.chunks = [];
    this.at = 0;            // position in chunks[0], in samples (two per frame)
    this.queued = 0;        // sample frames waiting
    this.played = 0;
    this.started = false;
    this.ended = false;
    this.underruns = 0;     // blocks short of sound after the start
    this.missing = 0;       // sample frames those blocks lacked
    this.blocks = 0;
    this.port.onmessage = (e) => {
      if (e.data === 'end') {
        this.ended = true;
      } else {
        this.chunks.push(e.data);
        this.queued += e.data.length / 2;
      }
    };
  }

  process(inputs, outputs) {
    const left = outputs[0][0];
    const right = outputs[0][1] || left;
    let i = 0;
    if (this.started || this.ended || this.queued >= PREBUFFER) {
      this.started = true;
      while (i < left.length && this.chunks.length > 0) {
        const c = this.chunks[0];
        while (i < left.length && this.at < c.length) {
          left[i] = c[this.at] / 32768;
          right[i] = c[this.at + 1] / 32768;
          this.at += 2;
          ++i;
        }
        if (this.at >= c.length) {
          this.chunks.shift();
          this.at = 0;
        }
      }
    }
    if (i < left.length) {
      left.fill(0, i);
      if (right !== left) right.fill(0, i);
      if (this.started && !this.ended) {
        ++this.underruns;
        this.missing += left.length - i;
      }
    }
    this.played += i;
    this.queued -= i;
    if ((++this.blocks & 3) === 0 || i < left.length) {
      this.port.postMessage({ played: this.played, time: currentTime, underruns: this.underruns,
                              missing: this.missing, blocks: this.blocks });
    }
    return true;
  }
}

registerProcessor('show-output', ShowOutput);
