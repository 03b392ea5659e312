// The show in a worker, so that however long a frame takes, the page's
// thread and its painter stay free to answer keys and draw. The show
// (demo.js / demo.wasm) runs here; each frame's sound goes straight to the
// sound worklet through its port, its picture to the painter in one of a
// fixed number of buffers the painter hands back once it has drawn or
// dropped it, and a few words about it to the page. When no buffer is free
// the frame goes without a picture: sound always goes.
// The show sleeps (giving this worker its turn) until the page has started
// it, while it is paused, and while its sound is ahead of what the worklet
// has played by more than a quarter second, or up to half a second once the
// sound ran short while frames were flowing (a busy machine's stalls) and
// the picture buffers cover that much.
'use strict';

const RATE = 44100;
const AHEAD = 0.25 * RATE;        // sound queued past the speaker before the show waits
const AHEAD_STEP = 0.05 * RATE, AHEAD_MOST = 0.5 * RATE;
const FAST_YIELD_FRAMES = 60;     // fast mode: frames between turns and pictures
const PICTURE_BYTES = 96 << 20;   // the pictures on their way at most take this much
const MAX_PICTURES = 40;          // enough for half a second ahead and the output's latency
const LATENCY_PICTURES = 4;       // held besides the lead: the worklet's queue and the output's delay
const REPORT_STALE_MS = 50;       // the played count is extrapolated this long at most
const TURN_MS = 100;              // a show behind time still gives the worker a turn this often

let fast = false, started = false, paused = false, bytes = 0;
let sound = null;                 // MessagePort to the worklet
let painter = null;               // MessagePort to the painter
let keys = [];
let free = [], pictureLimit = 0, pictures = 0, skipped = 0;
let presents = 0, queued = 0;
let played = 0, reportAt = 0;     // the worklet's last count, and when it came
let underruns = 0, ahead = AHEAD, aheadMost = AHEAD_MOST, grownAt = 0;
// The frame's cost: time since the last frame went, less the sleeps.
let lastHanded = 0, slept = 0, sleepingSince = 0, lastTurn = 0;

function playedNow() {
  if (!started || paused) return played;
  const since = Math.min(performance.now() - reportAt, REPORT_STALE_MS);
  return Math.min(queued, played + Math.max(0, since) * RATE / 1000);
}

function takeBuffer() {
  if (free.length > 0) return free.pop();
  if (pictures < pictureLimit) {
    ++pictures;
    return new ArrayBuffer(bytes);
  }
  return null;
}

// --- called by the show (host/web/web_main.cpp) -----------------------------
const page = {
  frame(rgba, samplesAt, soundFrames, part) {
    const n = ++presents;
    const start = queued;
    let buffer = null;
    if (!fast || n === 1 || n % FAST_YIELD_FRAMES === 0) {
      buffer = takeBuffer();
      if (buffer) new Uint8Array(buffer).set(Module.HEAPU8.subarray(rgba, rgba + bytes));
      else ++skipped;
    }
    if (!fast) {
      const samples = Module.HEAP16.slice(samplesAt >> 1, (samplesAt >> 1) + soundFrames * 2);
      sound.postMessage(samples, [samples.buffer]);
    }
    queued += soundFrames;
    const now = performance.now();
    const busy = lastHanded > 0 ? now - lastHanded - slept : 0;
    lastHanded = now;
    slept = 0;
    if (buffer) painter.postMessage({ n, start, frames: soundFrames, buffer }, [buffer]);
    postMessage({ type: 'frame', n, start, soundFrames, part, busy, skipped, buffers: pictures,
                  aheadMs: ahead * 1000 / RATE });
  },
  // Milliseconds to sleep before asking again; 0 goes on; -1 yields once.
  waitMs() {
    const now = performance.now();
    if (sleepingSince > 0) slept += now - sleepingSince;
    sleepingSince = 0;
    let ms = 0;
    if (fast) ms = presents % FAST_YIELD_FRAMES === 0 ? -1 : 0;
    else if (!started) ms = 10;
    else if (keys.length > 0) ms = 0;
    else if (paused) ms = 25;
    else {
      const over = queued - playedNow() - ahead;
      if (over > 0) ms = Math.max(1, Math.min(20, Math.floor(over * 1000 / RATE)));
    }
    // Behind time the show does not sleep, but the worker still takes its
    // messages: keys, the pause, buffers handed back.
    if (ms === 0 && now - lastTurn > TURN_MS) ms = -1;
    if (ms !== 0) {
      sleepingSince = now;
      lastTurn = now;
    }
    return ms;
  },
  seeking(part, done, total) {
    postMessage({ type: 'seeking', part, done, total });
  },
  takeKey() {
    return keys.length > 0 ? keys.shift() : -1;
  },
  end(samplesAt, soundFrames, digest) {
    if (sound) {
      const samples = Module.HEAP16.slice(samplesAt >> 1, (samplesAt >> 1) + soundFrames * 2);
      sound.postMessage(samples, [samples.buffer]);
      sound.postMessage('end');
    }
    postMessage({ type: 'end', digest });
  },
};

// The show's code, compiled by the page while this worker started.
let codeArrived;
const code = new Promise((done) => { codeArrived = done; });

onmessage = (e) => {
  const m = e.data;
  switch (m.type) {
    case 'code':
      codeArrived(m.module);
      break;
    case 'run':
      fast = m.fast;
      bytes = m.width * m.height * 4;
      pictureLimit = Math.max(3, Math.min(MAX_PICTURES, Math.floor(PICTURE_BYTES / bytes)));
      // A lead the buffers cannot hold would leave frames without pictures.
      aheadMost = Math.max(AHEAD, Math.min(AHEAD_MOST, (pictureLimit - LATENCY_PICTURES) * RATE / 60));
      sound = m.sound;
      painter = m.painter;
      painter.onmessage = (r) => {  // drawn or dropped: free again
        for (const b of r.data) if (b.byteLength === bytes) free.push(b);
      };
      if (sound) {
        sound.onmessage = (r) => {
          played = r.data.played;
          reportAt = performance.now();
          // Short while frames flowed (not in a seek, which sends none):
          // one step for each half second with a shortfall.
          if (r.data.underruns > underruns && reportAt - lastHanded < 100 && reportAt - grownAt > 500) {
            ahead = Math.min(aheadMost, ahead + AHEAD_STEP);
            grownAt = reportAt;
          }
          underruns = r.data.underruns;
        };
      }
      self.Module = {
        showPage: page,
        print: (text) => postMessage({ type: 'print', text }),
        printErr: (text) => postMessage({ type: 'warn', text }),
        instantiateWasm(imports, receive) {
          code.then((module) => WebAssembly.instantiate(module, imports).then((instance) => receive(instance, module)))
            .catch((error) => postMessage({ type: 'warn', text: `the show's code: ${error}` }));
          return {};
        },
        onRuntimeInitialized() {
          postMessage({ type: 'ready' });
          Module.callMain(m.args);
        },
      };
      importScripts('demo.js');
      break;
    case 'start':
      started = true;
      break;
    case 'pause':
      paused = m.paused;
      break;
    case 'key':
      keys.push(m.code);
      break;
  }
};
