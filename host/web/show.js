// The page around the show (demo.js / demo.wasm). The show starts as soon
// as its code is loaded and prepares itself (music, sound card, textures)
// while the page waits for a click, since browsers allow sound only after
// one; its first frame waits for the sound. The show hands over each frame's
// picture and sound; the sound goes to an AudioWorklet, and each picture is
// shown when its sound starts playing, so the two stay together.
// Keys: Escape ends the show, Space pauses, Page Down or N goes to the next
// part, F11 fullscreen, F12 saves a PNG. Hiding the tab pauses. ?part=N
// begins at part N (1-15), reached by running the show unseen. ?scale=N
// (1-4, default 1) computes the show at N times 320 x 240, as the native
// --render-scale N; the start screen offers the four. ?fast runs without
// sound or pacing, as fast as the machine allows (for checking against the
// native build); ?autostart skips the click where the browser allows sound
// without one.
'use strict';

(function () {
  const RATE = 44100;
  const AHEAD = 0.25 * RATE;       // sound queued past the speaker before the show waits
  const FAST_YIELD_FRAMES = 60;    // fast mode: frames between turns given to the browser
  const PARTS = 15;
  const SCALES = 4;
  const NEXT_PART = 0x100;         // to the show with the keys (host/web/web_main.cpp)

  const params = new URLSearchParams(location.search);
  const fast = params.has('fast');
  const autostart = fast || params.has('autostart');
  const part = params.has('part') ? Number(params.get('part')) : 1;
  const partValid = Number.isInteger(part) && part >= 1 && part <= PARTS;
  const scale = params.has('scale') ? Number(params.get('scale')) : 1;
  const scaleValid = Number.isInteger(scale) && scale >= 1 && scale <= SCALES;
  const N = scaleValid ? scale : 1;
  const W = 320 * N, H = 240 * N;

  const canvas = document.getElementById('screen');
  canvas.width = W;
  canvas.height = H;
  const screen2d = canvas.getContext('2d');
  const image = screen2d.createImageData(W, H);
  const overlay = document.getElementById('overlay');

  // Everything a check in the page might read, in one place.
  const state = {
    ready: false, started: false, ended: false, paused: false,
    presents: 0,          // frames the show has handed over
    queued: 0,            // sample frames sent to the worklet
    played: 0, playedAt: null, underruns: 0, missing: 0,
    shown: 0,             // number of the frame on the canvas
    drawn: 0,             // pictures put on the canvas
    readyAt: null,        // ms since navigation: the wasm is compiled and set up
    firstPresentAt: null, // the show handed over its first frame
    firstFrameAt: null,   // the first picture was drawn
    digest: null,         // the show's frame and sound hashes, once it ended
    lines: [],            // its console output
  };
  let pictures = [];      // {n, start, pixels}: waiting for their sound
  let keys = [];
  let hiddenPause = false;
  let audio = null, output = null;

  function say(text) {
    overlay.textContent = text;
    overlay.classList.toggle('hidden', !text);
  }

  // The start screen: what this is, how to start it, its keys and the
  // resolution it is computed at (each choice reloads the page with it).
  const START_TEXT = 'click to start (with sound)';
  function startScreen() {
    overlay.textContent = '';
    overlay.classList.remove('hidden');
    const add = (tag, text, cls) => {
      const e = document.createElement(tag);
      e.textContent = text;
      if (cls) e.className = cls;
      overlay.appendChild(e);
      return e;
    };
    add('div', 'Kestrinavo — the show', 'title');
    add('div', START_TEXT, 'start');
    add('div', 'Space pause · N or Page Down next part · F11 fullscreen · F12 screenshot · Escape end', 'keys');
    const choice = add('div', 'resolution: ', 'scales');
    for (let n = 1; n <= SCALES; ++n) {
      const a = document.createElement('a');
      const q = new URLSearchParams(location.search);
      q.set('scale', String(n));
      a.href = `?${q}`;
      a.textContent = `${n}× (${320 * n} × ${240 * n})`;
      if (n === N) a.className = 'chosen';
      a.addEventListener('click', (e) => e.stopPropagation());
      choice.appendChild(a);
      if (n < SCALES) choice.appendChild(document.createTextNode('  '));
    }
  }

  function draw(n, pixels) {
    image.data.set(pixels);
    screen2d.putImageData(image, 0, 0);
    state.shown = n;
    ++state.drawn;
    if (state.firstFrameAt === null) state.firstFrameAt = performance.now();
  }

  // The sample frame being played now, from the worklet's last report.
  function playedNow() {
    if (!audio || audio.state !== 'running' || state.playedAt === null) return state.played;
    const since = audio.currentTime - state.playedAt - 128 / RATE;
    return Math.min(state.queued, state.played + Math.max(0, since) * RATE);
  }

  function showPicture() {
    requestAnimationFrame(showPicture);
    if (fast || !state.started) return;
    const latency = (audio.outputLatency || 0) + (audio.baseLatency || 0);
    const heard = playedNow() - latency * RATE;
    let pick = null;
    while (pictures.length > 0 && pictures[0].start <= heard) pick = pictures.shift();
    if (pick) draw(pick.n, pick.pixels);
  }

  // --- called by the show (host/web/web_main.cpp) ---------------------------
  const page = {
    frame(rgba, sound, soundFrames) {
      const n = ++state.presents;
      if (n === 1) {
        state.firstPresentAt = performance.now();
        say('');
      }
      if (fast) {
        if (n === 1 || n % FAST_YIELD_FRAMES === 0) draw(n, Module.HEAPU8.subarray(rgba, rgba + W * H * 4));
        return;
      }
      const samples = Module.HEAP16.slice(sound >> 1, (sound >> 1) + soundFrames * 2);
      pictures.push({ n, start: state.queued, pixels: Module.HEAPU8.slice(rgba, rgba + W * H * 4) });
      state.queued += soundFrames;
      output.port.postMessage(samples, [samples.buffer]);
    },
    // Asked before each frame is handed over.
    waitMs() {
      if (fast) return state.presents % FAST_YIELD_FRAMES === 0 ? -1 : 0;
      if (!state.started) return 10;
      if (keys.length > 0) return 0;
      if (state.paused) return 25;
      const ahead = state.queued - playedNow();
      if (ahead <= AHEAD) return 0;
      return Math.max(1, Math.min(20, Math.floor((ahead - AHEAD) * 1000 / RATE)));
    },
    takeKey() {
      return keys.length > 0 ? keys.shift() : -1;
    },
    end(sound, soundFrames, digest) {
      state.ended = true;
      state.digest = digest;
      if (output) {
        const samples = Module.HEAP16.slice(sound >> 1, (sound >> 1) + soundFrames * 2);
        state.queued += soundFrames;
        output.port.postMessage(samples, [samples.buffer]);
        output.port.postMessage('end');
      }
      say(fast ? '' : 'The end.\nClick to watch again.');
    },
  };

  // Built while the wasm compiles; a browser may keep it suspended until a click.
  async function prepareSound() {
    audio = new AudioContext({ sampleRate: RATE, latencyHint: 'interactive' });
    await audio.audioWorklet.addModule('show-worklet.js');
    output = new AudioWorkletNode(audio, 'show-output', { numberOfInputs: 0, outputChannelCount: [2] });
    output.port.onmessage = (e) => {
      const d = e.data;
      state.played = d.played;
      state.playedAt = d.time;
      state.underruns = d.underruns;
      state.missing = d.missing;
    };
    output.connect(audio.destination);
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
    say(part > 1 && partValid && state.presents === 0 ? `Seeking part ${part}…` : '');
    if (!fast) requestAnimationFrame(showPicture);
  }

  function setPaused(paused) {
    if (!state.started || state.ended || fast || paused === state.paused) return;
    state.paused = paused;
    if (paused) audio.suspend(); else audio.resume();
    say(paused ? 'Paused.\nSpace resumes.' : '');
  }

  function savePicture() {
    canvas.toBlob((blob) => {
      const a = document.createElement('a');
      a.href = URL.createObjectURL(blob);
      a.download = `screenshot-${String(state.shown).padStart(6, '0')}.png`;
      a.click();
      setTimeout(() => URL.revokeObjectURL(a.href), 1000);
    }, 'image/png');
  }

  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else document.documentElement.requestFullscreen().catch(() => {});
  }

  addEventListener('keydown', (e) => {
    switch (e.code) {
      case 'Escape':
        if (!e.repeat) keys.push(0x01);
        setPaused(false);
        break;
      case 'Space':
        if (!e.repeat) setPaused(!state.paused);
        break;
      case 'PageDown':
      case 'KeyN':
        if (state.started && !state.ended) keys.push(NEXT_PART);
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
    if (e.code === 'Escape') keys.push(0x81);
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

  window.Module = {
    showPage: page,
    print(text) {
      state.lines.push(text);
      console.log(text);
    },
    printErr(text) {
      console.warn(text);
    },
    onRuntimeInitialized() {
      state.ready = true;
      state.readyAt = performance.now();
      if (autostart) start();  // sets the sound going while the show prepares
      else startScreen();
      if (!partValid) console.warn(`?part takes a part from 1 to ${PARTS}; the show begins at the start`);
      if (!scaleValid) console.warn(`?scale takes 1 to ${SCALES}; the show is computed at 1x`);
      const args = partValid && part > 1 ? ['--part', String(part)] : [];
      if (N > 1) args.push('--render-scale', String(N));
      Module.callMain(args);
    },
  };
  window.show = { state, start, setPaused };
})();
