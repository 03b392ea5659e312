// Measures the real-time page in Debian's chromium: pictures drawn a second
// (mean and the worst whole second), frames handed over, display refreshes,
// sound underruns, the longest delay of the page's own thread, pictures
// dropped and skipped, the seek to the part, and the browser's memory (the
// proportional set size of all its processes). Figures only: they follow
// the machine's load, which is printed with them.
// Usage: node realtime_bench.mjs SITE_DIR [--seconds S] [--case NAME]... [--long S] [--seek PART]
//   cases: part6-1x part11-1x part14-1x part6-2x part6-1x-throttled
//          part6-2x-throttled part14-4x (default: all); --long S adds a run
//          of S seconds from the start of the show at 1x, whose memory is
//          sampled every 10 s; --seek PART times the seek to PART at each
//          scale, from the show's code being ready to its first frame.
import { readFileSync, readdirSync, mkdtempSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { serve } from '../../host/web/serve.mjs';

const CASES = {
  'part6-1x': { part: 6, scale: 1 },
  'part11-1x': { part: 11, scale: 1 },
  'part14-1x': { part: 14, scale: 1 },
  'part6-2x': { part: 6, scale: 2 },
  'part6-1x-throttled': { part: 6, scale: 1, throttle: 4 },
  'part6-2x-throttled': { part: 6, scale: 2, throttle: 4 },
  'part14-4x': { part: 14, scale: 4 },
};

const args = process.argv.slice(2);
const siteDir = args.shift();
let seconds = 12, long = 0, seek = 0;
const chosen = [];
while (args.length > 0) {
  const a = args.shift();
  if (a === '--seconds') seconds = Number(args.shift());
  else if (a === '--long') long = Number(args.shift());
  else if (a === '--seek') seek = Number(args.shift());
  else if (a === '--case' && CASES[args[0]]) chosen.push(args.shift());
  else {
    console.error(`usage: node realtime_bench.mjs SITE_DIR [--seconds S] [--case ${Object.keys(CASES).join('|')}]... [--long S]`);
    process.exit(2);
  }
}
if (!siteDir) {
  console.error('usage: node realtime_bench.mjs SITE_DIR [--seconds S] [--case NAME]... [--long S]');
  process.exit(2);
}
const names = chosen.length > 0 ? chosen : long > 0 || seek > 0 ? [] : Object.keys(CASES);

// Proportional set size of every process started with this profile folder.
function browserMemory(profile) {
  let kb = 0;
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      if (!readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes(profile)) continue;
      const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
      if (m) kb += Number(m[1]);
    } catch {
      // gone meanwhile
    }
  }
  return kb / 1024;
}

const load = () => loadavg().map((v) => v.toFixed(2)).join(' ');
const sample = (page) => page.evaluate(() => {
  const s = window.show.state;
  return { at: performance.now() - s.firstFrameAt, played: s.played, presents: s.presents, drawn: s.drawn,
           refreshes: s.refreshes, underruns: s.underruns, dropped: s.dropped, skipped: s.skipped,
           perSecond: s.drawnPerSecond.slice(), maxLag: s.maxLagMs, maxHeld: s.maxHeld, busy: s.busyMs,
           tooHeavy: s.tooHeavy, ahead: s.aheadMs, notice: document.getElementById('notice').textContent,
           seek: s.firstPresentAt - s.readyAt };
});

async function run(context, origin, profile, name, c, span) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  if (c.throttle) {
    const cdp = await context.newCDPSession(page);
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: c.throttle });
  }
  const query = `?autostart&part=${c.part}${c.scale > 1 ? `&scale=${c.scale}` : ''}`;
  await page.goto(`${origin}/${query}`);
  await page.waitForFunction(() => window.show && window.show.state.firstFrameAt !== null, null,
                             { timeout: 600000, polling: 200 });
  await page.waitForTimeout(2000);
  await page.evaluate(() => { window.show.state.maxLagMs = 0; });
  const a = await sample(page);
  const memory = [browserMemory(profile)];
  for (let t = 0; t < span; t += 10) {
    await page.waitForTimeout(Math.min(10, span - t) * 1000);
    memory.push(browserMemory(profile));
  }
  const b = await sample(page);
  // Space twice: from the browser's input event to the page's answer.
  for (let i = 0; i < 2 && !(await page.evaluate(() => window.show.state.ended)); ++i) {
    await page.keyboard.press('Space');
    await page.waitForFunction((p) => window.show.state.paused === p, i === 0);
  }
  const keyTimes = (await page.evaluate(() => window.show.state.keyDelayMs)).map((t) => t.toFixed(0));
  const secs = (b.at - a.at) / 1000;
  const whole = b.perSecond.slice(Math.ceil(a.at / 1000), Math.floor(b.at / 1000));
  const rate = (k) => ((b[k] - a[k]) / secs).toFixed(1);
  console.log(`${name} (${query}${c.throttle ? `, CPU throttled ${c.throttle}x` : ''}), ${secs.toFixed(1)} s, load ${load()}:`);
  console.log(`  pictures drawn ${rate('drawn')}/s, worst second ${Math.min(...whole)}, each second ${whole.join(' ')}`);
  console.log(`  frames handed over ${rate('presents')}/s, display refreshes ${rate('refreshes')}/s, ` +
              `underruns ${b.underruns - a.underruns}, pictures dropped ${b.dropped - a.dropped}, ` +
              `skipped ${b.skipped - a.skipped}, held at most ${b.maxHeld}, sound kept ${b.ahead.toFixed(0)} ms ahead`);
  console.log(`  seek to part ${c.part}: ${(b.seek / 1000).toFixed(1)} s; worker ${b.busy === null ? '-' : b.busy.toFixed(1)} ms ` +
              `a frame (judged ${b.tooHeavy === null ? 'not yet' : b.tooHeavy ? 'too heavy' : 'keeping up'})` +
              `${b.notice ? `, notice "${b.notice}"` : ''}`);
  console.log(`  longest delay of the page's thread ${b.maxLag.toFixed(0)} ms, Space answered ${keyTimes.join(', ')} ms after the input`);
  console.log(`  browser memory (PSS, MB): ${memory.map((m) => m.toFixed(0)).join(' ')}`);
  if (errors.length > 0) console.log(`  page errors: ${errors.join(' | ')}`);
  await page.close();
}

const server = await serve(siteDir);
const origin = `http://127.0.0.1:${server.address().port}`;
const profile = mkdtempSync(join(tmpdir(), 'realtime-bench-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--autoplay-policy=no-user-gesture-required', '--no-sandbox', '--disable-gpu', '--disable-quic',
         '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
try {
  console.log(`load before: ${load()}`);
  for (const name of names) await run(context, origin, profile, name, CASES[name], seconds);
  for (let scale = 1; seek > 0 && scale <= 4; ++scale) {
    const page = await context.newPage();
    await page.goto(`${origin}/?autostart&part=${seek}&scale=${scale}`);
    await page.waitForFunction(() => window.show && window.show.state.firstPresentAt !== null, null,
                               { timeout: 900000, polling: 500 });
    const t = await page.evaluate(() => window.show.state.firstPresentAt - window.show.state.readyAt);
    console.log(`seek to part ${seek} at ${scale}x: ${(t / 1000).toFixed(1)} s, load ${load()}`);
    await page.close();
  }
  if (long > 0) await run(context, origin, profile, `the show from the start, ${long} s`, { part: 1, scale: 1 }, long);
} finally {
  await context.close();
  server.close();
  rmSync(profile, { recursive: true, force: true });
}
