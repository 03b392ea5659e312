// The page's painter: a worker that owns the canvas (an OffscreenCanvas) and
// draws on its own display refreshes, so that neither the show's worker nor
// a busy page thread holds a picture back.
//
// At every refresh it draws the newest picture whose sound is playing when
// that refresh reaches the screen, and hands the older ones back to the
// show's worker unshown; that worker has a fixed number of picture buffers,
// so however far behind the drawing falls, nothing piles up. The time is the
// worklet's count of played samples, carried between its reports by the
// audio clock (whose relation to this thread's clock the page sends, as only
// it can read it) and smoothed; it is nudged by up to half a frame so that
// refreshes fall mid-way between pictures rather than on their edges.
'use strict';

const RATE = 44100;
const FRAME_SAMPLES = RATE / 60;
const SNAP_SAMPLES = 0.03 * RATE;  // a jump this large is taken at once (start, resume, underrun)
const STATS_MS = 250;              // the page hears how the drawing goes this often
const SECONDS_KEPT = 3600;

let canvas = null, screen2d = null;
let show = null;                   // MessagePort to the show's worker: pictures in, buffers back
let sound = null;                  // MessagePort from the worklet: its reports
let fast = false, paused = false;
let pictures = [], recycled = [];
let report = null;                 // the worklet's last report
let audioMap = null;               // {contextTime, epoch}: the audio time heard at that epoch ms
let estimate = null, estimateAt = 0, bias = 0;
let interval = 1000 / 60, lastRefresh = null;
const stats = { drawn: 0, shown: 0, refreshes: 0, dropped: 0, held: 0, maxHeld: 0, firstFrameAt: null,
                perSecond: [], sent: 0 };

// The sample frame heard at this thread's time t.
function heardAt(t) {
  if (!report || !audioMap) return null;
  const contextTime = audioMap.contextTime + (performance.timeOrigin + t - audioMap.epoch) / 1000;
  const raw = Math.min(report.blockStart + (contextTime - report.time) * RATE, report.played + report.queued);
  if (estimate === null) {
    estimate = raw;
  } else {
    const predicted = estimate + (t - estimateAt) * RATE / 1000;
    const error = raw - predicted;
    estimate = Math.abs(error) > SNAP_SAMPLES ? raw : predicted + 0.1 * error;
  }
  estimateAt = t;
  return estimate;
}

function giveBack() {
  if (recycled.length > 0 && show) show.postMessage(recycled, recycled);
  recycled = [];
}

function draw(p) {
  screen2d.putImageData(new ImageData(new Uint8ClampedArray(p.buffer), canvas.width, canvas.height), 0, 0);
  recycled.push(p.buffer);
  stats.shown = p.n;
  ++stats.drawn;
  const now = performance.now();
  if (stats.firstFrameAt === null) {
    stats.firstFrameAt = now;
    sendStats();
  }
  const s = Math.floor((now - stats.firstFrameAt) / 1000);
  if (s < SECONDS_KEPT) {
    while (stats.perSecond.length <= s) stats.perSecond.push(0);
    ++stats.perSecond[s];
  }
}

function refresh(ts) {
  requestAnimationFrame(refresh);
  if (lastRefresh !== null) {
    const dt = ts - lastRefresh;
    if (dt > 4 && dt < 50) interval += 0.05 * (dt - interval);
  }
  lastRefresh = ts;
  if (fast || paused || !show) return;
  ++stats.refreshes;
  // The sample frame playing when this refresh is on the screen.
  const heard = heardAt(ts + interval);
  if (heard === null || pictures.length === 0) return;
  const due = heard + bias * FRAME_SAMPLES;
  let pick = -1;
  while (pick + 1 < pictures.length && pictures[pick + 1].start <= due) ++pick;
  if (pick < 0) return;
  const older = pictures.splice(0, pick + 1);
  const p = older.pop();
  stats.dropped += older.length;
  for (const o of older) recycled.push(o.buffer);
  draw(p);
  // Where in the picture's own time this refresh fell: steer it to the middle.
  const phase = (due - p.start) / p.frames;
  if (phase >= 0 && phase < 1) bias = Math.max(-0.5, Math.min(0.5, bias + 0.05 * (0.5 - phase)));
  stats.held = pictures.length;
  giveBack();
}

function onPicture(e) {
  const p = e.data;
  if (fast) {
    draw(p);
    giveBack();
    return;
  }
  pictures.push(p);
  stats.held = pictures.length;
  stats.maxHeld = Math.max(stats.maxHeld, stats.held);
}

function sendStats() {
  const from = Math.max(0, stats.sent - 1);  // the last second sent may have grown since
  postMessage({ type: 'stats', drawn: stats.drawn, shown: stats.shown, refreshes: stats.refreshes,
                dropped: stats.dropped, held: stats.held, maxHeld: stats.maxHeld,
                firstFrameAt: stats.firstFrameAt === null ? null : performance.timeOrigin + stats.firstFrameAt,
                secondsFrom: from, seconds: stats.perSecond.slice(from) });
  stats.sent = stats.perSecond.length;
}

onmessage = async (e) => {
  const m = e.data;
  switch (m.type) {
    case 'canvas':
      if (typeof requestAnimationFrame !== 'function') {
        postMessage({ type: 'unsupported' });
        break;
      }
      canvas = m.canvas;
      screen2d = canvas.getContext('2d');
      requestAnimationFrame(refresh);
      setInterval(sendStats, STATS_MS);
      break;
    case 'session':  // a show's worker and worklet, from their start
      if (show) show.close();
      if (sound) sound.close();
      show = m.pictures;
      show.onmessage = onPicture;
      sound = m.sound;
      if (sound) sound.onmessage = (r) => { report = r.data; };
      fast = m.fast;
      canvas.width = m.width;
      canvas.height = m.height;
      pictures = [];
      recycled = [];
      report = null;
      estimate = null;
      bias = 0;
      stats.held = 0;
      break;
    case 'clock':
      audioMap = { contextTime: m.contextTime, epoch: m.epoch };
      break;
    case 'pause':
      paused = m.paused;
      estimate = null;
      sendStats();
      break;
    case 'pixels': {  // what the canvas holds, and which frame
      const d = screen2d.getImageData(0, 0, canvas.width, canvas.height);
      postMessage({ type: 'pixels', id: m.id, shown: stats.shown, width: d.width, height: d.height,
                    data: d.data.buffer }, [d.data.buffer]);
      break;
    }
    case 'png': {
      const shown = stats.shown;
      const blob = await canvas.convertToBlob({ type: 'image/png' });
      postMessage({ type: 'png', id: m.id, shown, blob });
      break;
    }
  }
};
