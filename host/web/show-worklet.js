// The show's sound on the audio thread: chunks of 16-bit stereo samples, one
// per frame, played in order. They come from the show's worker through the
// port the page hands over first, with one to the painter. It reports how
// much it has played (the clock the show paces itself by and the pictures
// follow) to both, and less often to the page, with every block it had to
// fill with silence after the sound began, short of the end.
'use strict';

const PREBUFFER = 2048;  // sample frames queued before playback begins
const REPORT_BLOCKS = 4;  // to the worker and the painter: every 11.6 ms
const PAGE_BLOCKS = 16;   // to the page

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
    this.source = null;     // the worker's port
    this.painter = null;    // the painter's
    this.port.onmessage = (e) => {
      this.source = e.data.source;
      this.painter = e.data.painter;
      this.source.onmessage = (m) => {
        if (m.data === 'end') {
          this.ended = true;
        } else {
          this.chunks.push(m.data);
          this.queued += m.data.length / 2;
        }
      };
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
    ++this.blocks;
    const short = i < left.length && this.started && !this.ended;
    if (this.blocks % REPORT_BLOCKS === 0 || short) {
      // blockStart: the sample frame that started playing at `time`.
      const report = { played: this.played, blockStart: this.played - i, time: currentTime,
                       queued: this.queued, underruns: this.underruns, missing: this.missing };
      if (this.source) this.source.postMessage(report);
      if (this.painter) this.painter.postMessage(report);
      if (this.blocks % PAGE_BLOCKS === 0 || short) this.port.postMessage(report);
    }
    return true;
  }
}

registerProcessor('show-output', ShowOutput);
