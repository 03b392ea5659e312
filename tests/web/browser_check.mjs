// Checks the web build in Debian's chromium against the native program's
// headless runs (`demo --headless --hashes`), which it makes itself. Usage:
//   node browser_check.mjs SITE_DIR NATIVE_DEMO [fast|realtime|all|startup]
// fast:     the whole show in the page's fast mode gives the native run's
//           hashes, every frame's picture and sound, and its whole sound;
//           so does ?part=11 against the native --part 11, ?scale=2
//           against the native --render-scale 2, and ?wide against the
//           native --wide (the canvas then 432 x 240, shown at 1.8:1);
// realtime: a few seconds with sound: sound, frames and pictures flow (their
//           rates and any underruns are printed figures, as they depend on
//           the machine's load), the canvas shows the frame whose hash the
//           native run has, Space pauses, Escape ends with the closing
//           line; every frame it showed equals the native run's; without
//           ?autostart nothing is handed over before a click, and N goes on
//           at part 2 with the native --part 2's first frame. At 1x and 2x,
//           several seconds: no page error, every second draws a picture,
//           sound flows, the pictures and sound waiting stay bounded; a
//           scale judged too heavy is offered one step down, or with ?fit
//           taken, and the show goes on at the lower scale.
// startup:  page load to the first picture over several loads (figures only).
// Prints the measured figures; exits 1 if any check failed.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { serve } from '../../host/web/serve.mjs';

const MODES = ['fast', 'realtime', 'all', 'startup'];
const PART = 11;  // a part after the raycast backgrounds and the 3D flight
const [siteDir, demo, which = 'all'] = process.argv.slice(2);
if (!siteDir || !demo || !MODES.includes(which)) {
  console.error(`usage: node browser_check.mjs SITE_DIR NATIVE_DEMO [${MODES.join('|')}]`);
  process.exit(2);
}

// One native headless run: its hash lines and the last line it printed.
const scratch = mkdtempSync(join(tmpdir(), 'browser-check-'));
function nativeRun(...args) {
  const file = join(scratch, 'hashes');
  const out = execFileSync(demo, ['--headless', '--hashes', file, ...args],
                           { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'], maxBuffer: 1 << 24 });
  return { lines: readFileSync(file, 'utf8').trimEnd().split('\n'),
           closing: out.trimEnd().split(/\r?\n/).pop().trim() };
}
const native = which === 'startup' ? { lines: [], closing: '' } : nativeRun();
const nativeLines = native.lines;
const closingLine = native.closing;

// Every wait below is for an event; its deadline only guards against a hang.
// Nothing is checked against how long it took: a busy machine takes longer.
const HANG = 300000;  // ms

let failures = 0;
function check(ok, what, detail = '') {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}${detail ? ': ' + detail : ''}`);
  if (!ok) ++failures;
}

// The first line where two hash lists differ, for the failure message.
function firstDifference(a, b) {
  for (let i = 0; i < Math.max(a.length, b.length); ++i) {
    if (a[i] !== b[i]) return `line ${i + 1}: page "${a[i]}" native "${b[i]}"`;
  }
  return '';
}

// Until `fn(arg)` holds in the page; false after the hang deadline.
async function until(page, fn, arg) {
  return page.waitForFunction(fn, arg, { timeout: HANG, polling: 100 }).then(() => true, () => false);
}

// Until the page says it is paused and neither sound nor frames move for
// `ms`: the two samples around that stillness, or null after the deadline.
async function stillWhilePaused(page, sample, ms) {
  for (const end = Date.now() + HANG; Date.now() < end;) {
    if (await until(page, () => window.show.state.paused)) {
      const a = await sample();
      await page.waitForTimeout(ms);
      const b = await sample();
      if (a.played === b.played && a.presents === b.presents) return [a, b];
    } else {
      break;
    }
  }
  return null;
}

async function openPage(browser, origin, query) {
  const page = await browser.newPage();
  const console_ = [];
  const foreign = [];
  const errors = [];
  page.on('console', (m) => console_.push(m.text()));
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('request', (r) => {
    if (!r.url().startsWith(origin)) foreign.push(r.url());
  });
  await page.goto(`${origin}/${query}`);
  return { page, console: console_, foreign, errors };
}

// `atEnd(page)`, when given, checks the page once the show has ended.
async function fastRun(browser, origin, query, reference, what, atEnd = null) {
  const t0 = Date.now();
  const { page, foreign, errors } = await openPage(browser, origin, query);
  await page.waitForFunction(() => window.show && window.show.state.ended, null,
                             { timeout: 600000, polling: 500 });
  const seconds = (Date.now() - t0) / 1000;
  const digest = (await page.evaluate(() => window.show.state.digest)).trimEnd().split('\n');
  check(digest.length === reference.length, `${what}: as many frames as the native run`,
        `${digest.length - 1} and ${reference.length - 1}`);
  check(digest.join('\n') === reference.join('\n'),
        `${what}: every frame, every sample equal to the native headless run`,
        firstDifference(digest, reference));
  check(foreign.length === 0, 'no requests leave the page\'s own folder', foreign.join(' '));
  check(errors.length === 0, 'no page errors', errors.join(' | '));
  console.log(`figure: ${what} ${seconds.toFixed(1)} s (${digest.length - 1} frames)`);
  if (atEnd) await atEnd(page);
  await page.close();
}

// FNV-1a 64 over the canvas as 0x00RRGGBB words, as the show's own digest,
// with the number of the frame the page says it shows.
async function canvasHash() {
  const p = await window.show.picture();
  const d = new Uint8Array(p.data);
  const mask = (1n << 64n) - 1n;
  let h = 0xcbf29ce484222325n;
  for (let i = 0; i < d.length; i += 4) {
    h ^= BigInt((d[i] << 16) | (d[i + 1] << 8) | d[i + 2]);
    h = (h * 0x100000001b3n) & mask;
  }
  return { shown: p.shown, hash: h.toString(16).padStart(16, '0') };
}

// Page load to the first picture, over several fresh pages: a figure only,
// since it follows the machine's load.
async function startupFigures(browser, origin, runs = 7) {
  const ready = [], present = [], first = [];
  for (let i = 0; i < runs; ++i) {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(`${origin}/?autostart`);
    await page.waitForFunction(() => window.show && window.show.state.firstFrameAt !== null, null,
                               { timeout: HANG });
    const t = await page.evaluate(() => window.show.state);
    ready.push(t.readyAt);
    present.push(t.firstPresentAt);
    first.push(t.firstFrameAt);
    await context.close();
  }
  const spread = (v) => {
    const s = [...v].sort((a, b) => a - b);
    return `${s[0].toFixed(0)} / ${s[s.length >> 1].toFixed(0)} / ${s[s.length - 1].toFixed(0)} ms`;
  };
  console.log(`figure: over ${runs} page loads (min / median / max): wasm ready ${spread(ready)}, ` +
              `first frame handed over ${spread(present)}, first picture drawn ${spread(first)}`);
}

// Without ?autostart the show prepares itself, then waits for a click with
// no frame handed over; after the click its frames and sound flow. N, early
// in part 1, goes on at the first frame of part 2, picture and sound.
// Several seconds of the real-time page: only what load cannot change is
// checked (pictures keep coming, sound flows, what waits stays bounded);
// the rates are printed.
const MAX_PICTURES_HELD = 40;          // the worker's buffers at most
const MAX_SOUND_QUEUED = 44100;        // sample frames: the show keeps at most 0.5 s ahead
const MAX_MAIN_HEAP = 64 << 20;
async function realtimeFlow(browser, origin, query, what, seconds = 6) {
  const { page, errors } = await openPage(browser, origin, query);
  await page.waitForFunction(() => window.show && window.show.state.firstFrameAt !== null, null,
                             { timeout: HANG });
  await page.waitForTimeout(1000);
  const sample = () => page.evaluate(() => {
    const s = window.show.state;
    return { at: performance.now() - s.firstFrameAt, played: s.played, presents: s.presents, drawn: s.drawn,
             underruns: s.underruns, refreshes: s.refreshes, perSecond: s.drawnPerSecond.slice(),
             maxHeld: s.maxHeld, buffers: s.pictureBuffers, maxSound: s.maxSoundQueued, maxLag: s.maxLagMs,
             dropped: s.dropped, skipped: s.skipped, heap: performance.memory ? performance.memory.usedJSHeapSize : 0 };
  });
  const a = await sample();
  await page.waitForTimeout(seconds * 1000);
  const b = await sample();
  const span = (b.at - a.at) / 1000;
  const whole = b.perSecond.slice(Math.ceil(a.at / 1000), Math.floor(b.at / 1000));
  console.log(`figure: ${what}: ${((b.drawn - a.drawn) / span).toFixed(1)} pictures/s drawn ` +
              `(each second ${whole.join(' ')}), ${((b.presents - a.presents) / span).toFixed(1)} frames/s ` +
              `handed over, ${((b.refreshes - a.refreshes) / span).toFixed(1)} refreshes/s, ` +
              `${b.underruns - a.underruns} underruns, ${b.dropped} pictures dropped, ${b.skipped} skipped, ` +
              `longest main-thread delay ${b.maxLag.toFixed(0)} ms`);
  check(errors.length === 0, `${what}: no page errors`, errors.join(' | '));
  check(b.played > a.played, `${what}: sound flows`, `${b.played - a.played} sample frames`);
  check(whole.length >= seconds - 1 && whole.every((n) => n >= 1), `${what}: a picture drawn in every second`,
        whole.join(' '));
  check(b.maxHeld <= MAX_PICTURES_HELD && b.buffers <= MAX_PICTURES_HELD,
        `${what}: pictures waiting stay bounded`, `${b.maxHeld} held at most, ${b.buffers} buffers`);
  check(b.maxSound <= MAX_SOUND_QUEUED, `${what}: sound waiting stays bounded`, `${b.maxSound} sample frames at most`);
  check(b.heap < MAX_MAIN_HEAP, `${what}: the page's own heap stays small`, `${(b.heap / 1048576).toFixed(1)} MB`);
  await page.close();
}

// A scale judged too heavy (here by a budget no frame meets): offered one
// step down, which the page takes on a click; with ?fit it takes it itself.
// Either way the show goes on at the lower scale, pictures and sound.
async function stepDownRun(browser, origin) {
  const judgedTooHeavy = (page) => page.waitForFunction(() => window.show.state.tooHeavy !== null ||
                                                              window.show.state.steppedDown.length > 0,
                                                        null, { timeout: HANG });
  const goesOnAtOne = async (page, what) => {
    await page.waitForFunction(() => window.show.state.scale === 1 && window.show.state.drawn > 0 &&
                                     window.show.state.presents > 30, null, { timeout: HANG });
    const s0 = await page.evaluate(() => ({ drawn: window.show.state.drawn, played: window.show.state.played,
                                            width: document.getElementById('screen').width,
                                            search: location.search }));
    await page.waitForTimeout(1500);
    const s1 = await page.evaluate(() => ({ drawn: window.show.state.drawn, played: window.show.state.played }));
    check(s0.width === 320 && /scale=1/.test(s0.search) && s1.drawn > s0.drawn && s1.played > s0.played,
          `${what}: the show goes on at 1x`, `${JSON.stringify(s0)} -> ${JSON.stringify(s1)}`);
  };
  {
    const { page, errors } = await openPage(browser, origin, '?autostart&scale=2&budget=0.001');
    await judgedTooHeavy(page);
    const notice = await page.evaluate(() => document.getElementById('notice').textContent);
    check(/2× is too heavy here/.test(notice) && /Go on at 1×/.test(notice), 'a scale too heavy is said, with the step down offered',
          JSON.stringify(notice));
    await page.click('#notice a');
    await goesOnAtOne(page, 'offered step down taken');
    check(errors.length === 0, 'no page errors', errors.join(' | '));
    await page.close();
  }
  {
    const { page, errors } = await openPage(browser, origin, '?autostart&scale=2&fit&budget=0.001');
    await judgedTooHeavy(page);
    await goesOnAtOne(page, 'with ?fit the page steps down by itself');
    const notice = await page.evaluate(() => document.getElementById('notice').textContent);
    check(/went on at 1×/.test(notice), 'it says so', JSON.stringify(notice));
    check(errors.length === 0, 'no page errors', errors.join(' | '));
    await page.close();
  }
}

async function clickRun(browser, origin) {
  const { page, errors } = await openPage(browser, origin, '');
  await page.waitForFunction(() => window.show && window.show.state.ready, null, { timeout: HANG });
  await page.waitForTimeout(1000);  // time to hand over a frame it should not
  const before = await page.evaluate(() => ({ presents: window.show.state.presents, lines: window.show.state.lines.length,
                                              overlay: document.getElementById('overlay').textContent }));
  check(before.presents === 0 && before.overlay.includes('click to start (with sound)') &&
        before.overlay.includes('F11') && before.overlay.includes('4×') && before.lines > 0,
        'before a click the show has started but hands over no frame', JSON.stringify(before));
  const clickedAt = await page.evaluate(() => performance.now());
  await page.click('#overlay .start');  // where it says to click
  await page.waitForFunction(() => window.show.state.firstFrameAt !== null, null, { timeout: HANG });
  const t = await page.evaluate(() => window.show.state);
  console.log(`figure: click to first frame ${(t.firstFrameAt - clickedAt).toFixed(0)} ms`);
  await until(page, () => window.show.state.presents > 0 && window.show.state.played > 0);
  const after = await page.evaluate(() => window.show.state);
  check(after.presents > 0 && after.played > 0, 'after the click frames and sound flow',
        `${after.presents} frames, ${after.played} sample frames played`);

  await page.keyboard.press('Space');
  const presentsBefore = await page.evaluate(() => window.show.state.presents);
  await page.keyboard.press('n');
  await page.keyboard.press('Space');
  // Part 2's first frame handed over (after the frame the pause may hold).
  await until(page, (n) => window.show.state.presents >= n + 2, presentsBefore);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => window.show.state.ended, null, { timeout: HANG });
  const digest = (await page.evaluate(() => window.show.state.digest)).trimEnd().split('\n');
  // Frames the show's worker made before it read the keys still come before
  // the seek (at most the pictures it may hold): how many is the machine's
  // timing, not the show's.
  let i = 0;
  while (i < digest.length - 1 && digest[i] === nativeLines[i]) ++i;
  const sansNumber = (line) => (line || '').split(' ').slice(1).join(' ');
  const part2 = nativeRun('--part', '2', '--frames', '1').lines[0];
  check(i >= presentsBefore && i <= presentsBefore + MAX_PICTURES_HELD && sansNumber(digest[i]) === sansNumber(part2),
        'N goes on at the first frame of the next part',
        `frame ${i + 1} after ${presentsBefore}: page "${digest[i]}" native part 2 "${part2}"`);
  check(errors.length === 0, 'no page errors', errors.join(' | '));
  await page.close();
}

async function realtimeRun(browser, origin) {
  const { page, console: lines, foreign, errors } = await openPage(browser, origin, '?autostart');
  await page.waitForFunction(() => window.show && window.show.state.firstFrameAt !== null, null,
                             { timeout: HANG });
  const t = await page.evaluate(() => window.show.state);
  console.log(`figure: page load to first frame ${t.firstFrameAt.toFixed(0)} ms ` +
              `(wasm ready ${t.readyAt.toFixed(0)} ms, first frame handed over ${t.firstPresentAt.toFixed(0)} ms)`);

  const sample = () => page.evaluate(() => {
    const s = window.show.state;
    return { at: performance.now(), played: s.played, presents: s.presents, drawn: s.drawn,
             underruns: s.underruns, missing: s.missing };
  });
  await page.waitForTimeout(1500);  // start-up: the queue fills, the worklet begins
  const a = await sample();
  await page.waitForTimeout(3000);
  const b = await sample();
  const seconds = (b.at - a.at) / 1000;
  const rate = (b.played - a.played) / seconds;
  const fps = (b.presents - a.presents) / seconds;
  const drawn = (b.drawn - a.drawn) / seconds;
  console.log(`figure: sound consumed at ${rate.toFixed(0)} Hz, ${fps.toFixed(1)} frames/s handed over, ` +
              `${drawn.toFixed(1)} pictures/s drawn, underruns ${b.underruns} (${b.missing} sample frames)`);
  // How fast they flow depends on the machine's load: the rates above are
  // figures; the checks are that sound, frames and pictures flow at all.
  await until(page, (a) => {
    const s = window.show.state;
    return s.played > a.played && s.presents > a.presents && s.drawn > a.drawn;
  }, a);
  const c = await sample();
  check(c.played > a.played, 'real time: sound flows', `${c.played - a.played} sample frames`);
  check(c.presents > a.presents, 'real time: frames are handed over', `${c.presents - a.presents} frames`);
  check(c.drawn > a.drawn, 'real time: the pictures follow', `${c.drawn - a.drawn} drawn`);

  // Space pauses: the sound stops; the canvas holds a frame the native run made.
  await page.keyboard.press('Space');
  const still = await stillWhilePaused(page, sample, 700);
  check(still !== null, 'Space pauses sound and frames (they stand still for 0.7 s)');
  const p2 = still ? still[1] : await sample();
  const { shown, hash } = await page.evaluate(canvasHash);
  const native = (nativeLines[shown - 1] || '').split(' ')[1];
  check(hash === native, `the canvas shows frame ${shown} as the native run made it`, `${hash} / ${native}`);
  const [download] = await Promise.all([page.waitForEvent('download', { timeout: HANG }),
                                         page.keyboard.press('F12')]);
  const png = readFileSync(await download.path());
  const name = `screenshot-${String(shown).padStart(6, '0')}.png`;
  check(download.suggestedFilename() === name && png.subarray(1, 4).toString() === 'PNG' &&
        png.readUInt32BE(16) === 320 && png.readUInt32BE(20) === 240,
        'F12 saves the shown frame as a 320 x 240 PNG', download.suggestedFilename());
  await page.keyboard.press('Space');
  check(await until(page, (n) => window.show.state.played > n, p2.played), 'Space resumes');

  // Hiding the tab pauses; showing it again resumes.
  const setHidden = (hidden) => page.evaluate((h) => {
    Object.defineProperty(document, 'hidden', { value: h, configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
  await setHidden(true);
  const hidden = await stillWhilePaused(page, sample, 500);
  const h2 = hidden ? hidden[1] : await sample();
  await setHidden(false);
  const resumed = await until(page, (n) => window.show.state.presents > n, h2.presents);
  check(hidden !== null && resumed, 'a hidden tab pauses, shown again it resumes',
        `${hidden ? 'still' : 'not still'} while hidden, ${resumed ? 'frames' : 'no frames'} after`);

  await page.keyboard.press('Escape');
  await page.waitForFunction(() => window.show.state.ended, null, { timeout: HANG });
  for (const end = Date.now() + HANG; Date.now() < end && !lines.some((l) => l.trim() === closingLine);) {
    await page.waitForTimeout(100);
  }
  check(lines.some((l) => l.trim() === closingLine), 'Escape ends the show with the closing line',
        JSON.stringify(closingLine));
  const digest = (await page.evaluate(() => window.show.state.digest)).trimEnd().split('\n');
  const frames = digest.slice(0, -1);
  check(frames.length > 0 && frames.every((l, i) => l === nativeLines[i]),
        `real time: all ${frames.length} frames equal to the native run's`,
        firstDifference(frames, nativeLines.slice(0, frames.length)));
  check(foreign.length === 0, 'no requests leave the page\'s own folder', foreign.join(' '));
  check(errors.length === 0, 'no page errors', errors.join(' | '));
  await page.close();
}

const server = await serve(siteDir);
const origin = `http://127.0.0.1:${server.address().port}`;
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--autoplay-policy=no-user-gesture-required', '--no-sandbox'],
});
try {
  const bytes = (f) => statSync(join(siteDir, f)).size;
  const total = bytes('demo.wasm') + bytes('demo.js');
  console.log(`figure: demo.wasm ${bytes('demo.wasm')} B + demo.js ${bytes('demo.js')} B = ${total} B`);
  // The 2x-4x logo, mask and font records (data/*-Nx.raw) take 0.85 MB of
  // the wasm (0.12 MB gzipped) beside the code and the 1x data.
  check(total < 2 << 20, 'wasm + JS under 2 MB');
  if (which === 'fast' || which === 'all') {
    await fastRun(browser, origin, '?fast', nativeLines, 'whole show in fast mode');
    await fastRun(browser, origin, `?fast&part=${PART}`, nativeRun('--part', String(PART)).lines,
                  `fast mode from part ${PART}`);
    await fastRun(browser, origin, '?fast&scale=2', nativeRun('--render-scale', '2').lines,
                  'whole show at render scale 2 in fast mode');
    await fastRun(browser, origin, '?fast&wide', nativeRun('--wide').lines, 'the wide show in fast mode',
                  async (page) => {
                    const p = await page.evaluate(async () => {
                      const { width, height } = await window.show.picture();
                      return { width, height };
                    });
                    check(p.width === 432 && p.height === 240, 'the wide canvas is 432 x 240',
                          `${p.width} x ${p.height}`);
                    const box = await page.evaluate(() => {
                      const r = document.getElementById('screen').getBoundingClientRect();
                      return { w: r.width, h: r.height };
                    });
                    check(Math.abs(box.w / box.h - 1.8) < 0.01, 'the wide picture is shown at its shape',
                          `${box.w} x ${box.h}`);
                  });
  }
  if (which === 'startup') await startupFigures(browser, origin);
  if (which === 'realtime' || which === 'all') {
    await realtimeRun(browser, origin);
    await realtimeFlow(browser, origin, '?autostart', 'real time at 1x');
    await realtimeFlow(browser, origin, '?autostart&scale=2', 'real time at 2x');
    await stepDownRun(browser, origin);
    await clickRun(browser, origin);
  }
} finally {
  await browser.close();
  server.close();
  rmSync(scratch, { recursive: true, force: true });
}
console.log(failures === 0 ? 'all browser checks passed' : `${failures} browser check(s) failed`);
process.exit(failures === 0 ? 0 : 1);
