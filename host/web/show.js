// The page around the show. Three workers do the work, so that this thread
// only answers the viewer and never waits for the show:
//  - the show's worker (show-worker.js) runs the show (demo.js / demo.wasm),
//    which starts as soon as its code is loaded and prepares itself (music,
//    sound card, textures) while the page waits for a click, since browsers
//    allow sound only after one; its first frame waits for the sound;
//  - the sound worklet (show-worklet.js) plays each frame's sound, which the
//    show's worker sends it straight;
//  - the painter (show-painter.js) owns the canvas and, at each display
//    refresh, draws the newest picture whose sound is playing then.
// This thread tells the painter how the audio clock relates to the others
// (only it can read that), passes keys on, judges whether the show keeps up,
// and keeps `window.show.state` for the checks.
//
// Keys: Escape ends the show, Space pauses, Page Down or N goes to the next
// part, F11 fullscreen, F12 saves a PNG. Hiding the tab pauses. ?part=N
// begins at part N (1-15), reached by running the show unseen. ?scale=N
// (1-4, default 1) computes the show at N times 320 x 240, as the native
// --render-scale N; the start screen offers the four with their cost.
// ?wide computes it on the wide frame (432 x 240 at 1x), as the native
// --wide; the start screen switches between the two frames. If
// the show's worker cannot make its frames in time during their first
// seconds, the page says so and offers the next scale down, from the start
// of the running part; ?fit takes it by itself (?budget=MS judges by
// another budget than 15 ms a frame). ?fast runs without sound or pacing,
// as fast as the machine allows (for checking against the native build);
// ?autostart skips the click where the browser allows sound without one.
'use strict';

(function () {
  const RATE = 44100;
  const PARTS = 15;
  const SCALES = 4;
  const NEXT_PART = 0x100;         // to the show with the keys (host/web/web_main.cpp)
  // The native show's CPU a frame at each scale (ms, the whole show), on
  // the 2-core machine it is built on: README, "Finer resolution".
  const SCALE_COST_MS = [0.18, 0.69, 1.5, 2.6];
  // The wide frame: the same, times the paired ratios of README's "A wide
  // frame" (1.17, 1.15, 1.14, 1.22).
  const WIDE_COST_MS = [0.21, 0.79, 1.7, 3.2];
  const BASE_HEIGHT = 240;
  // Keeping up: the worker's own time a frame over frames 61-240 (seconds
  // 1-4 of what is shown), against a frame's 16.7 ms less a margin, or
  // against two thirds of that if the sound ran short meanwhile.
  const JUDGE_AFTER = 60, JUDGE_FRAMES = 180;
  const CLOCK_MS = 100;            // the painter hears the audio clock this often
  const LAG_TICK_MS = 50;          // this thread's responsiveness is timed by this tick
  const SECONDS_KEPT = 3600;

  const params = new URLSearchParams(location.search);
  const fast = params.has('fast');
  const autostart = fast || params.has('autostart');
  const fit = params.has('fit');
  const budget = Number(params.get('budget'));
  const BUDGET_MS = budget > 0 ? budget : 0.9 * 1000 / 60;
  const part = params.has('part') ? Number(params.get('part')) : 1;
  const partValid = Number.isInteger(part) && part >= 1 && part <= PARTS;
  const scaleAsked = params.has('scale') ? Number(params.get('scale')) : 1;
  const scaleValid = Number.isInteger(scaleAsked) && scaleAsked >= 1 && scaleAsked <= SCALES;
  const wide = params.has('wide');
  const BASE_WIDTH = wide ? 432 : 320;
  // The picture keeps the frame's shape on the page.
  document.documentElement.style.setProperty('--frame-w', String(BASE_WIDTH));
  document.documentElement.style.setProperty('--frame-h', String(BASE_HEIGHT));

  const canvas = document.getElementById('screen');
  const overlay = document.getElementById('overlay');
  const notice = document.getElementById('notice');

  // Everything a check in the page might read, in one place.
  const state = {
    ready: false, started: false, ended: false, paused: false,
    scale: scaleValid ? scaleAsked : 1,
    wide,
    part: 0,              // the part the show is in
    sessions: 0,          // show workers started (a step down starts another)
    presents: 0,          // frames the show has handed over (this worker)
    queued: 0,            // sample frames sent to the worklet
    played: 0, underruns: 0, missing: 0,
    maxSoundQueued: 0,    // sample frames waiting in the worklet, at most
    skipped: 0,           // frames the worker sent without a picture (no buffer free)
    pictureBuffers: 0,    // the buffers the worker has made (it makes no more than its limit)
    aheadMs: 0,           // how far ahead of the speaker the show keeps its sound
    // From the painter, every quarter second:
    shown: 0,             // number of the frame on the canvas
    drawn: 0,             // pictures put on the canvas (all workers)
    refreshes: 0,         // display refreshes while the show ran
    dropped: 0,           // pictures handed back unshown, a newer one being due
    held: 0, maxHeld: 0,  // pictures waiting for their time, now and at most
    drawnPerSecond: [],   // pictures drawn in each second from the first
    presentsPerSecond: [],
    maxLagMs: 0,          // longest this thread was late for its tick (a check may reset it)
    keyDelayMs: [],       // the last keys' time from the browser's input to this thread's answer
    busyMs: null,         // the worker's time a frame while judged
    tooHeavy: null,       // the judgement: null until made
    steppedDown: [],      // {from, to, busyMs}
    readyAt: null,        // ms since navigation: the wasm is compiled and set up
    firstPresentAt: null, // the show handed over its first frame
    firstFrameAt: null,   // the first picture was drawn
    digest: null,         // the show's frame and sound hashes, once it ended
    lines: [],            // its console output
  };

  let audio = null, session = null, hiddenPause = false, cannotDraw = false;
  const requests = new Map();  // the painter's answers awaited, by id
  let nextRequest = 0;

  function say(text) {
    overlay.textContent = text;
    overlay.classList.toggle('hidden', !text);
  }
  function tell(nodes) {
    notice.textContent = '';
    for (const n of nodes) notice.append(n);
    notice.classList.toggle('hidden', nodes.length === 0);
  }
  function action(text, act) {
    const a = document.createElement('a');
    a.href = '#';
    a.textContent = text;
    a.addEventListener('click', (e) => {
      e.preventDefault();
      e.stopPropagation();
      act();
    });
    return a;
  }
  function clock(seconds) {
    const s = Math.floor(seconds);
    return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
  }
  function ms(v) {
    return v.toFixed(v < 1 ? 2 : v < 10 ? 1 : 0);
  }
  // The page's address with `name` set to `value` (removed for null).
  function address(name, value) {
    const q = new URLSearchParams(location.search);
    if (value === null) q.delete(name); else q.set(name, value);
    return `?${q}`.replace(/=(&|$)/g, '$1');
  }

  // The start screen: what this is, how to start it, its keys, and the
  // resolutions it can be computed at with their cost (each reloads the page).
  const START_TEXT = 'click to start (with sound)';
  function startScreen() {
    overlay.textContent = '';
    overlay.classList.remove('hidden');
    const add = (tag, text, cls, to = overlay) => {
      const e = document.createElement(tag);
      if (text) e.textContent = text;
      if (cls) e.className = cls;
      to.appendChild(e);
      return e;
    };
    const keep = (a) => a.addEventListener('click', (e) => e.stopPropagation());
    const title = add('div', null, 'title');
    add('span', 'Kestrinavo', null, title);
    title.append(' ');
    add('span', '— the show', null, title);
    add('div', START_TEXT, 'start');
    const keys = add('div', null, 'keys');
    for (const k of ['Space pause', 'N or Page Down next part', 'F11 fullscreen', 'F12 screenshot',
                     'Escape end']) {
      add('span', k, null, keys);
    }
    const heading = add('div', `computed at, ${wide ? 'wide' : '4:3'} · `, 'heading');
    const other = add('a', wide ? 'use 4:3' : 'use wide (16:9 screens)', null, heading);
    other.href = address('wide', wide ? null : '');
    keep(other);
    const choice = add('div', null, 'scales');
    for (let n = 1; n <= SCALES; ++n) {
      const a = add('a', null, n === state.scale ? 'chosen' : null, choice);
      a.href = address('scale', String(n));
      add('span', `${n}×`, 'scale', a);
      add('span', `${BASE_WIDTH * n} × ${BASE_HEIGHT * n}`, 'size', a);
      add('span', `${ms((wide ? WIDE_COST_MS : SCALE_COST_MS)[n - 1])} ms`, 'cost', a);
      keep(a);
    }
    add('div', 'CPU a frame of the native show on the 2\u2011core PC it is built on; a frame is due every 16.7 ms',
        'note');
    const fitLine = add('div', null, 'note');
    fitLine.append(`a scale too heavy here: ${fit ? 'stepped down by itself' : 'the step down is offered'} · `);
    const toggle = add('a', fit ? 'offer it instead' : 'step down by itself', null, fitLine);
    toggle.href = address('fit', fit ? null : '');
    keep(toggle);
  }

  function countSecond(counts, now) {
    if (state.firstFrameAt === null) return;
    const s = Math.floor((now - state.firstFrameAt) / 1000);
    if (s >= 0 && s < SECONDS_KEPT) {
      while (counts.length <= s) counts.push(0);
      ++counts[s];
    }
  }

  // --- the painter -------------------------------------------------------------
  const CANNOT_DRAW = 'This browser cannot draw from a worker (OffscreenCanvas and its animation frames), which the show needs.';
  if (!canvas.transferControlToOffscreen) {
    say(CANNOT_DRAW);
    return;
  }
  const painter = new Worker('show-painter.js');
  {
    const offscreen = canvas.transferControlToOffscreen();
    painter.postMessage({ type: 'canvas', canvas: offscreen }, [offscreen]);
  }
  painter.onmessage = (e) => {
    const m = e.data;
    if (m.type === 'unsupported') {
      cannotDraw = true;
      say(CANNOT_DRAW);
      if (session) session.worker.terminate();
    } else if (m.type === 'stats') {
      if (m.firstFrameAt !== null && state.firstFrameAt === null) {
        state.firstFrameAt = m.firstFrameAt - performance.timeOrigin;
        say('');
      }
      for (const k of ['shown', 'drawn', 'refreshes', 'dropped', 'held', 'maxHeld']) state[k] = m[k];
      state.drawnPerSecond.splice(m.secondsFrom, Infinity, ...m.seconds);
    } else if (requests.has(m.id)) {
      requests.get(m.id)(m);
      requests.delete(m.id);
    }
  };
  function askPainter(type) {
    const id = ++nextRequest;
    return new Promise((done) => {
      requests.set(id, done);
      painter.postMessage({ type, id });
    });
  }
  // The audio time heard now, for the painter's clock.
  function sendClock() {
    if (!audio || audio.state !== 'running') return;
    const out = audio.getOutputTimestamp ? audio.getOutputTimestamp() : null;
    if (out && out.performanceTime > 0) {
      painter.postMessage({ type: 'clock', contextTime: out.contextTime,
                            epoch: performance.timeOrigin + out.performanceTime });
    } else {
      const latency = (audio.outputLatency || 0) + (audio.baseLatency || 0);
      painter.postMessage({ type: 'clock', contextTime: audio.currentTime - latency,
                            epoch: performance.timeOrigin + performance.now() });
    }
  }
  setInterval(sendClock, CLOCK_MS);

  // --- the show's worker and the worklet -----------------------------------------
  // The show's code, fetched and compiled here while the worker starts (and
  // kept for a step down's worker).
  const code = (WebAssembly.compileStreaming
    ? WebAssembly.compileStreaming(fetch('demo.wasm'))
    : Promise.reject(new Error('no streaming compile')))
    .catch(() => fetch('demo.wasm').then((r) => r.arrayBuffer()).then((b) => WebAssembly.compile(b)));
  code.catch((e) => say(`The show's code cannot be loaded (${e.message}).`));

  const judge = { busy: 0, frames: 0, underruns: 0 };

  function onFrame(m) {
    const n = ++state.presents;
    const now = performance.now();
    if (n === 1) {
      if (state.firstPresentAt === null) state.firstPresentAt = now;
      if (!fast && state.started) say('');
    }
    countSecond(state.presentsPerSecond, now);
    state.queued = m.start + m.soundFrames;
    state.part = m.part;
    state.skipped = m.skipped;
    state.pictureBuffers = m.buffers;
    state.aheadMs = m.aheadMs;
    if (!fast && state.tooHeavy === null && n > JUDGE_AFTER) {
      if (judge.frames === 0) judge.underruns = state.underruns;
      judge.busy += m.busy;
      if (++judge.frames === JUDGE_FRAMES) judged(judge.busy / judge.frames, state.underruns > judge.underruns);
    }
  }

  function onWorker(e) {
    const m = e.data;
    switch (m.type) {
      case 'frame':
        onFrame(m);
        break;
      case 'ready':
        if (cannotDraw) break;
        if (state.ready) {
          if (state.started) session.worker.postMessage({ type: 'start' });
          break;
        }
        state.ready = true;
        state.readyAt = performance.now();
        if (autostart) start();  // sets the sound going while the show prepares
        else startScreen();
        break;
      case 'seeking':
        if (state.started && state.presents === 0) say(`Seeking part ${m.part}… ${clock(m.done)} of ${clock(m.total)}`);
        break;
      case 'print':
        state.lines.push(m.text);
        console.log(m.text);
        break;
      case 'warn':
        console.warn(m.text);
        break;
      case 'end':
        state.ended = true;
        state.digest = m.digest;
        say(fast ? '' : 'The end.\nClick to watch again.');
        break;
    }
  }

  // One run of the show at `scale`, from `from` (a part, 1 = the start).
  function openSession(scale, from) {
    state.scale = scale;
    ++state.sessions;
    const width = BASE_WIDTH * scale, height = BASE_HEIGHT * scale;
    const worker = new Worker('show-worker.js');
    worker.onmessage = onWorker;
    worker.onerror = (e) => {
      setTimeout(() => { throw new Error(`the show's worker: ${e.message}`); });
    };
    const args = from > 1 ? ['--part', String(from)] : [];
    if (scale > 1) args.push('--render-scale', String(scale));
    if (wide) args.push('--wide');
    const s = { worker, node: null, closed: false };
    const pictures = new MessageChannel();
    const toWorklet = fast ? null : new MessageChannel();
    const toPainter = fast ? null : new MessageChannel();
    painter.postMessage({ type: 'session', fast, width, height, pictures: pictures.port1,
                          sound: toPainter && toPainter.port2 },
                        toPainter ? [pictures.port1, toPainter.port2] : [pictures.port1]);
    worker.postMessage({ type: 'run', args, fast, width, height, painter: pictures.port2,
                         sound: toWorklet && toWorklet.port2 },
                       toWorklet ? [pictures.port2, toWorklet.port2] : [pictures.port2]);
    code.then((module) => worker.postMessage({ type: 'code', module }), () => {});
    if (!fast) {
      soundPrepared.then(() => {
        if (s.closed) return;
        s.node = new AudioWorkletNode(audio, 'show-output', { numberOfInputs: 0, outputChannelCount: [2] });
        s.node.port.onmessage = (r) => {
          if (session !== s) return;
          state.played = r.data.played;
          state.underruns = r.data.underruns;
          state.missing = r.data.missing;
          state.maxSoundQueued = Math.max(state.maxSoundQueued, r.data.queued);
        };
        s.node.port.postMessage({ source: toWorklet.port1, painter: toPainter.port1 },
                                [toWorklet.port1, toPainter.port1]);
        s.node.connect(audio.destination);
      }).catch(() => {});
    }
    session = s;
  }

  function closeSession() {
    session.closed = true;
    session.worker.terminate();
    if (session.node) session.node.disconnect();
    session = null;
    Object.assign(state, { presents: 0, queued: 0, played: 0, tooHeavy: null, busyMs: null });
    judge.busy = 0;
    judge.frames = 0;
  }

  // The worker could not keep up at this scale: one step down, from the
  // start of the running part.
  function stepDown() {
    const from = state.scale, to = from - 1, at = Math.max(1, state.part);
    state.steppedDown.push({ from, to, busyMs: state.busyMs });
    closeSession();
    openSession(to, at);
    history.replaceState(null, '', address('scale', String(to)));
    say(at > 1 ? `Seeking part ${at}…` : '');
    return { from, to };
  }

  function judged(busy, ranShort) {
    state.busyMs = busy;
    state.tooHeavy = busy > (ranShort ? BUDGET_MS * 2 / 3 : BUDGET_MS);
    if (!state.tooHeavy) return;
    const what = `${state.scale}× is too heavy here: ${ms(busy)} ms a frame, against 16.7.`;
    if (state.scale === 1) {
      tell([`${what} There is no lower scale.`, ' ', action('close', () => tell([]))]);
    } else if (fit) {
      const { from, to } = stepDown();
      tell([`${from}× was too heavy here (${ms(busy)} ms a frame): went on at ${to}×.`]);
      setTimeout(() => tell([]), 8000);
    } else {
      tell([`${what} `, action(`Go on at ${state.scale - 1}×`, () => { tell([]); stepDown(); }), ' · ',
            action('keep it', () => tell([]))]);
    }
  }

  // Built while the wasm compiles; a browser may keep it suspended until a click.
  async function prepareSound() {
    audio = new AudioContext({ sampleRate: RATE, latencyHint: 'interactive' });
    await audio.audioWorklet.addModule('show-worklet.js');
  }
  const soundPrepared = fast ? null : prepareSound();

  async function startSound() {
    await soundPrepared;
    await audio.resume();
    return audio.state === 'running';
  }

  async function start() {
    if (state.started || !state.ready) return;
    try {
      if (!fast && !(await startSound())) {
        startScreen();
        return;
      }
    } catch (e) {
      say(`The sound cannot start in this browser (${e.message}).`);
      return;
    }
    state.started = true;
    sendClock();
    session.worker.postMessage({ type: 'start' });
    say(part > 1 && partValid && state.presents === 0 ? `Seeking part ${part}…` : '');
  }

  function setPaused(paused) {
    if (!state.started || state.ended || fast || paused === state.paused) return;
    state.paused = paused;
    session.worker.postMessage({ type: 'pause', paused });
    painter.postMessage({ type: 'pause', paused });
    if (paused) audio.suspend(); else audio.resume().then(sendClock);
    say(paused ? 'Paused.\nSpace resumes.' : '');
  }

  function sendKey(code) {
    if (session) session.worker.postMessage({ type: 'key', code });
  }

  async function savePicture() {
    const { blob, shown } = await askPainter('png');
    const a = document.createElement('a');
    a.href = URL.createObjectURL(blob);
    a.download = `screenshot-${String(shown).padStart(6, '0')}.png`;
    a.click();
    setTimeout(() => URL.revokeObjectURL(a.href), 1000);
  }

  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else document.documentElement.requestFullscreen().catch(() => {});
  }

  addEventListener('keydown', (e) => {
    state.keyDelayMs = [...state.keyDelayMs.slice(-9), performance.now() - e.timeStamp];
    switch (e.code) {
      case 'Escape':
        if (!e.repeat) sendKey(0x01);
        setPaused(false);
        break;
      case 'Space':
        if (!e.repeat) setPaused(!state.paused);
        break;
      case 'PageDown':
      case 'KeyN':
        if (state.started && !state.ended) sendKey(NEXT_PART);
        break;
      case 'F11':
        toggleFullscreen();
        break;
      case 'F12':
        savePicture();
        break;
      default:
        return;
    }
    e.preventDefault();
  });
  addEventListener('keyup', (e) => {
    if (e.code === 'Escape') sendKey(0x81);
  });
  document.addEventListener('visibilitychange', () => {
    if (document.hidden && state.started && !state.paused) {
      hiddenPause = true;
      setPaused(true);
    } else if (!document.hidden && hiddenPause) {
      hiddenPause = false;
      setPaused(false);
    }
  });
  overlay.addEventListener('click', () => {
    if (state.ended) location.reload();
    else start();
  });

  let lastTick = performance.now();
  setInterval(() => {
    const now = performance.now();
    state.maxLagMs = Math.max(state.maxLagMs, now - lastTick - LAG_TICK_MS);
    lastTick = now;
  }, LAG_TICK_MS);

  if (!partValid) console.warn(`?part takes a part from 1 to ${PARTS}; the show begins at the start`);
  if (!scaleValid) console.warn(`?scale takes 1 to ${SCALES}; the show is computed at 1x`);
  openSession(state.scale, partValid ? part : 1);
  // The canvas as it is: {shown, width, height, data (RGBA bytes)}.
  const picture = () => askPainter('pixels');
  window.show = { state, start, setPaused, stepDown, picture };
})();
