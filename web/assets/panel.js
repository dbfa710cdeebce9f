// The front panel: draws the board's text screen the way a VGA card does
// (9x16 cells, the font's 8 columns and a ninth that line-drawing characters
// extend into), and sends clicks and keys to the board.
'use strict';

const COLUMNS = 80;
const ROWS = 25;
const CELL_W = 9;
const CELL_H = 16;

// The PC's sixteen text colours.
const PALETTE = [
  0x000000, 0x0000aa, 0x00aa00, 0x00aaaa, 0xaa0000, 0xaa00aa, 0xaa5500, 0xaaaaaa,
  0x555555, 0x5555ff, 0x55ff55, 0x55ffff, 0xff5555, 0xff55ff, 0xffff55, 0xffffff,
];

// The signal steps of the terminal panel: 1-2-5 from 0 to 500 kHz.
const SIGNAL_STEPS = [0, 1, 2, 5, 10, 20, 50, 100, 200, 500].map((k) => k * 1000);

// PC scan codes of the keys that have no character.
const SCAN_CODES = {
  F1: 0x3b, F2: 0x3c, F3: 0x3d, F4: 0x3e, F5: 0x3f, F6: 0x40, F7: 0x41, F8: 0x42,
  F9: 0x43, F10: 0x44, F11: 0x85, F12: 0x86,
  ArrowUp: 0x48, ArrowDown: 0x50, ArrowLeft: 0x4b, ArrowRight: 0x4d,
  Home: 0x47, End: 0x4f, PageUp: 0x49, PageDown: 0x51, Insert: 0x52, Delete: 0x53,
};
const CONTROL_KEYS = { Enter: '\r', Backspace: '\b', Tab: '\t', Escape: '\x1b' };
// Scan codes of the letters A to Z, for Alt-letter.
const LETTER_SCAN = [
  0x1e, 0x30, 0x2e, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
  0x31, 0x18, 0x19, 0x10, 0x13, 0x1f, 0x14, 0x16, 0x2f, 0x11, 0x2d, 0x15, 0x2c,
];

const canvas = document.getElementById('screen');
const context = canvas.getContext('2d');
const frame = new ImageData(COLUMNS * CELL_W, ROWS * CELL_H);
const pixels = new Uint32Array(frame.data.buffer);
const colours = PALETTE.map((rgb) => 0xff000000 | ((rgb & 0xff) << 16) | (rgb & 0xff00) | (rgb >> 16));

let font = null;
let shown = new Uint8Array(COLUMNS * ROWS * 2).fill(0xff);
let shownCursor = null;
let state = null;

function drawCell(index, ch, attr, underline) {
  const fg = colours[attr & 0x0f];
  const bg = colours[(attr >> 4) & 0x07];
  const x0 = (index % COLUMNS) * CELL_W;
  const y0 = Math.floor(index / COLUMNS) * CELL_H;
  const lineDrawing = ch >= 0xc0 && ch <= 0xdf;
  for (let y = 0; y < CELL_H; y++) {
    const bits = underline && y >= 14 ? 0xff : font[ch * CELL_H + y];
    let at = (y0 + y) * COLUMNS * CELL_W + x0;
    for (let x = 0; x < 8; x++) pixels[at++] = bits & (0x80 >> x) ? fg : bg;
    pixels[at] = (lineDrawing || (underline && y >= 14)) && bits & 1 ? fg : bg;
  }
}

function drawScreen(cells, cursor) {
  if (!font) return;
  const cursorIndex = cursor.visible ? cursor.y * COLUMNS + cursor.x : -1;
  const oldCursor = shownCursor;
  for (let i = 0; i < COLUMNS * ROWS; i++) {
    const ch = cells[2 * i];
    const attr = cells[2 * i + 1];
    const changed = ch !== shown[2 * i] || attr !== shown[2 * i + 1];
    if (changed || i === cursorIndex || i === oldCursor) drawCell(i, ch, attr, i === cursorIndex);
  }
  shown = cells;
  shownCursor = cursorIndex;
  context.putImageData(frame, 0, 0);
}

function decodeCells(base64) {
  const text = atob(base64);
  const cells = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) cells[i] = text.charCodeAt(i);
  return cells;
}

// Crisp pixels: the canvas at the largest whole multiple of the VGA
// resolution that fits the page's width; a page narrower than one screen
// gets it scaled down to fit, or, zoomed in, at one VGA pixel a CSS pixel,
// read by scrolling it sideways.
let zoomed = false;
function fitScreen() {
  const box = document.getElementById('screen-box');
  const room = box.clientWidth - 4;
  const narrow = room < COLUMNS * CELL_W;
  const zoom = document.getElementById('zoom');
  zoom.hidden = !narrow;
  zoom.textContent = zoomed ? 'fit to width' : 'zoom in';
  zoom.setAttribute('aria-pressed', String(zoomed && narrow));
  box.classList.toggle('zoomed', zoomed && narrow);
  const scale = Math.floor((room * devicePixelRatio) / (COLUMNS * CELL_W));
  let width = scale >= 1 ? (COLUMNS * CELL_W * scale) / devicePixelRatio : Math.max(room, 80);
  if (zoomed && narrow) width = COLUMNS * CELL_W;
  canvas.style.width = `${width}px`;
  canvas.style.height = `${(width * ROWS * CELL_H) / (COLUMNS * CELL_W)}px`;
  drawLanes();
}

async function post(path, body) {
  const response = await fetch(path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  if (!response.ok) console.warn(path, response.status, await response.text());
}

// Keys go one after the other, in the order they were typed.
let keyQueue = Promise.resolve();
function sendKey(body) {
  keyQueue = keyQueue.then(() => post('/api/keys', body)).catch(() => {});
}

function keyFor(event) {
  const k = event.key;
  if (event.altKey && /^[a-z]$/i.test(k)) return { scan: LETTER_SCAN[k.toLowerCase().charCodeAt(0) - 97] };
  if (event.ctrlKey && /^[a-z]$/i.test(k)) return { text: String.fromCharCode(k.toUpperCase().charCodeAt(0) - 64) };
  if (k === 'Tab' && event.shiftKey) return { scan: 0x0f };
  if (k in SCAN_CODES) return { scan: SCAN_CODES[k] };
  if (k in CONTROL_KEYS) return { text: CONTROL_KEYS[k] };
  if ([...k].length === 1 && !event.ctrlKey && !event.metaKey) return { text: k };
  return null;
}

// A touch screen has no keyboard until a text field has the focus: a tap on
// the screen focuses the field, which sends what is typed into it.
function buildTyping() {
  const field = document.getElementById('type-text');
  const send = (enter) => {
    const text = field.value + (enter ? '\r' : '');
    field.value = '';
    if (text) sendKey({ text });
  };
  document.getElementById('type-form').addEventListener('submit', (event) => {
    event.preventDefault();
    send(true);
  });
  document.getElementById('type-keys').addEventListener('click', () => send(false));
  let touched = false;
  canvas.addEventListener('pointerdown', (event) => {
    touched = event.pointerType === 'touch' || event.pointerType === 'pen';
  });
  canvas.addEventListener('click', () => {
    if (touched) field.focus();
  });
  document.getElementById('zoom').addEventListener('click', () => {
    zoomed = !zoomed;
    fitScreen();
  });
}

function buildCard() {
  const leds = document.getElementById('leds');
  const switches = document.getElementById('switches');
  for (let n = 0; n < 8; n++) {
    const lamp = document.createElement('span');
    lamp.className = 'lamp';
    lamp.id = `led-${n}`;
    lamp.setAttribute('role', 'img');
    lamp.setAttribute('aria-label', `LED ${n} off`);
    lamp.innerHTML = `<i></i>${n}`;
    leds.append(lamp);

    const sw = document.createElement('button');
    sw.className = 'switch';
    sw.id = `switch-${n}`;
    sw.type = 'button';
    sw.setAttribute('role', 'switch');
    sw.setAttribute('aria-checked', 'false');
    sw.setAttribute('aria-label', `Switch ${n}`);
    sw.innerHTML = `<i></i>${n}`;
    sw.addEventListener('click', () => {
      if (state) post('/api/switches', { switch: n, on: state.switches[n] === 0 });
    });
    switches.append(sw);
  }
  document.getElementById('button').addEventListener('click', () => post('/api/button'));

  const signal = document.getElementById('signal');
  for (const hz of SIGNAL_STEPS) signal.append(new Option(`${hz / 1000} kHz`, String(hz)));
  signal.addEventListener('change', () => post('/api/signal', { hz: Number(signal.value) }));

  const speed = document.getElementById('speed');
  speed.addEventListener('change', () => post('/api/speed', { speed: speed.value }));
}

function showSelected(select, value, label) {
  if (![...select.options].some((o) => o.value === value)) select.append(new Option(label, value));
  if (select.value !== value) select.value = value;
}

function showState(next) {
  state = next;
  drawScreen(decodeCells(next.cells), next.cursor);
  document.getElementById('screen-text').textContent = next.screen.join('\n');
  for (let n = 0; n < 8; n++) {
    const lamp = document.getElementById(`led-${n}`);
    const lit = next.leds[n] === 1;
    lamp.classList.toggle('lit', lit);
    lamp.setAttribute('aria-label', `LED ${n} ${lit ? 'lit' : 'off'}`);
    document.getElementById(`switch-${n}`).setAttribute('aria-checked', String(next.switches[n] === 1));
  }
  showSelected(document.getElementById('signal'), String(next.signal_hz), `${next.signal_hz / 1000} kHz`);
  showSelected(document.getElementById('speed'), next.speed, `${next.speed} × real time`);
  document.getElementById('clock').textContent = `${(next.time_ns / 1e9).toFixed(3)} s`;
  showInstant();
}

// The timeline: the run from power-on to the live board's instant, with a
// mark for each input, LED change, log record and failure, and a cursor at
// the instant shown. Dragging it seeks, at most one request at a time and
// only the latest position.
const TIMELINE_INTERVAL_MS = 1000;
const SEEK_DEBOUNCE_MS = 80;
const MARK_BUCKETS = 1000;  // at most one mark of a kind per thousandth of the width
let timeline = null;
let dragging = false;
let dragTime = null;
let seekTimer = null;
let seeking = false;
let pendingSeek = null;

const track = document.getElementById('timeline-track');

// The stretch the timeline spans, and the instant shown.
function span() {
  const from = timeline ? timeline.power_on_ns : 0;
  let to = timeline ? timeline.live_end_ns : 0;
  if (state) to = Math.max(to, state.mode === 'review' ? state.live_time_ns : state.time_ns);
  return { from, to: Math.max(to, from + 1) };
}

function fraction(t) {
  const { from, to } = span();
  return Math.min(Math.max((t - from) / (to - from), 0), 1);
}

function showInstant() {
  const shown = dragging && dragTime !== null ? dragTime : state ? state.time_ns : 0;
  const { from, to } = span();
  document.getElementById('timeline-cursor').style.left = `${fraction(shown) * 100}%`;
  track.setAttribute('aria-valuemin', String(from));
  track.setAttribute('aria-valuemax', String(to));
  track.setAttribute('aria-valuenow', String(shown));
  const review = state && state.mode === 'review';
  document.getElementById('timeline').classList.toggle('review', Boolean(review));
  const status = document.getElementById('status');
  if (status.classList.contains('live')) {
    status.textContent = timeline && timeline.held ? 'the run is over: looking back at it'
      : review ? 'live, paused for review' : 'live';
  }
  const held = Boolean(timeline && timeline.held);
  document.getElementById('timeline-time').textContent = !review
    ? `live at ${(shown / 1e9).toFixed(3)} s`
    : held
      ? `at ${(shown / 1e9).toFixed(3)} s of ${(to / 1e9).toFixed(3)} s (the run is over)`
      : `under review at ${(shown / 1e9).toFixed(3)} s of ${(to / 1e9).toFixed(3)} s (the live board is paused)`;
  // The kernel event the instant is right after, as stepping by event goes.
  document.getElementById('timeline-event').textContent =
    review && state && state.event ? `event ${state.event_index}: ${state.event}` : '';
  showFinished();
  showStep(shown);
  drawMarks();
  drawLanes();
}

// A scenario's run steps by the file's steps: each at the instant it was
// over, as the run took it.
function showStep(shown) {
  const steps = timeline ? timeline.steps || [] : [];
  document.getElementById('step-back').hidden = !steps.length;
  document.getElementById('step-forward').hidden = !steps.length;
  const at = steps.filter((s) => s.time_ns <= shown).pop();
  document.getElementById('timeline-step').textContent =
    at ? `after step ${at.number} (line ${at.line}, ${at.kind})` : steps.length ? 'before the first step' : '';
}

function stepBySteps(forward) {
  const steps = timeline ? timeline.steps || [] : [];
  const shown = state ? state.time_ns : 0;
  const to = forward ? steps.find((s) => s.time_ns > shown) : steps.filter((s) => s.time_ns < shown).pop();
  if (to) seekTo(to.time_ns);
  else showError(forward ? 'no step after this instant' : 'no step before this instant');
}

// A run that is over cannot go live again nor be taken over, and its board
// takes no input: what would act on it is greyed out. Its failed
// expectation, if any, shows above the screen.
function showFinished() {
  if (!timeline) return;
  const held = Boolean(timeline.held);
  document.getElementById('live').disabled = held;
  document.getElementById('take-over').disabled = held || !timeline.can_take_over;
  document.getElementById('pause').disabled = held;
  document.querySelector('.card').classList.toggle('finished', held);
  for (const control of document.querySelectorAll('.card button, #signal, #type-form input, #type-form button')) {
    control.disabled = held;
  }
  const failure = document.getElementById('failure');
  failure.hidden = !timeline.failure;
  failure.textContent = timeline.failure ? timeline.failure.text : '';
}

let drawnMarks = '';
function drawMarks() {
  if (!timeline) return;
  const { to } = span();
  const key = `${timeline.marks.length}/${to}`;
  if (key === drawnMarks) return;
  drawnMarks = key;
  const seen = new Set();
  const items = [];
  for (const mark of timeline.marks) {
    const at = fraction(mark.time_ns);
    const bucket = `${mark.kind}${Math.round(at * MARK_BUCKETS)}`;
    if (seen.has(bucket)) continue;
    seen.add(bucket);
    const i = document.createElement('i');
    i.className = mark.kind;
    i.style.left = `${at * 100}%`;
    i.title = `${(mark.time_ns / 1e9).toFixed(3)} s: ${mark.label}`;
    items.push(i);
  }
  document.getElementById('timeline-marks').replaceChildren(...items);
}

async function refreshTimeline() {
  try {
    const response = await fetch('/api/timeline');
    if (!response.ok) return;
    timeline = await response.json();
    showInstant();
  } catch {
    // The board has gone: the timeline keeps its last marks.
  }
}

function showError(text) {
  document.getElementById('review-error').textContent = text;
}

// A review request; the answer's error, if any, shows under the timeline.
async function reviewMove(path, body) {
  try {
    const response = await fetch(path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body || {}),
    });
    const answer = await response.json().catch(() => ({}));
    if (!response.ok || answer.ok === false) {
      showError(answer.error || `${path}: ${response.status}`);
      return null;
    }
    showError(answer.diverged || '');
    refreshTimeline();
    return answer;
  } catch (error) {
    showError(`${path}: ${error.message}`);
    return null;
  }
}

function seekTo(t) {
  pendingSeek = Math.round(t);
  if (seeking) return;
  seeking = true;
  const next = pendingSeek;
  pendingSeek = null;
  reviewMove('/api/seek', { time_ns: next }).finally(() => {
    seeking = false;
    if (pendingSeek !== null) seekTo(pendingSeek);
  });
}

function timeAt(clientX) {
  const box = track.getBoundingClientRect();
  const { from, to } = span();
  const at = Math.min(Math.max((clientX - box.left) / box.width, 0), 1);
  return from + at * (to - from);
}

function scrub(event, last) {
  dragTime = timeAt(event.clientX);
  showInstant();
  clearTimeout(seekTimer);
  if (last) {
    seekTo(dragTime);
  } else {
    seekTimer = setTimeout(() => seekTo(dragTime), SEEK_DEBOUNCE_MS);
  }
}

function buildTimeline() {
  track.addEventListener('pointerdown', (event) => {
    dragging = true;
    track.setPointerCapture(event.pointerId);
    scrub(event, false);
  });
  track.addEventListener('pointermove', (event) => {
    if (dragging) scrub(event, false);
  });
  const stop = (event) => {
    if (!dragging) return;
    scrub(event, true);
    dragging = false;
  };
  track.addEventListener('pointerup', stop);
  track.addEventListener('pointercancel', stop);
  track.addEventListener('keydown', (event) => {
    const by = { ArrowLeft: -1, ArrowRight: 1 }[event.key];
    if (!by) return;
    event.preventDefault();
    reviewMove('/api/step', { by: 'input', count: by });
  });
  const buttons = {
    'step-input-back': ['/api/step', { by: 'input', count: -1 }],
    'step-input-forward': ['/api/step', { by: 'input', count: 1 }],
    'step-second-back': ['/api/step', { by: 'time', ns: -1e9 }],
    'step-second-forward': ['/api/step', { by: 'time', ns: 1e9 }],
    'step-event-back': ['/api/step', { by: 'event', count: -1 }],
    'step-event-forward': ['/api/step', { by: 'event', count: 1 }],
    pause: ['/api/pause', {}],
    live: ['/api/live', {}],
  };
  for (const [id, [path, body]] of Object.entries(buttons)) {
    document.getElementById(id).addEventListener('click', () => reviewMove(path, body));
  }
  document.getElementById('step-back').addEventListener('click', () => stepBySteps(false));
  document.getElementById('step-forward').addEventListener('click', () => stepBySteps(true));
  document.getElementById('take-over').addEventListener('click', async () => {
    const answer = await reviewMove('/api/branch', {});
    if (!answer) return;
    const b = answer.branch;
    document.getElementById('review-note').textContent =
      `Took over at ${(answer.took_over_at_ns / 1e9).toFixed(3)} s. The run left behind replays with ` +
      `--scenario ${b.future}; its disk is in ${b.disk_before}.`;
  });
  setInterval(() => {
    if (!dragging) refreshTimeline();
  }, TIMELINE_INTERVAL_MS);
}

// The tasks view asks for the table while it is open, a few times a second:
// the event stream carries the screen only.
const TASKS_INTERVAL_MS = 250;
let tasksTimer = null;

const seconds = (ns) => `${(ns / 1e9).toFixed(6)} s`;
const quoted = (names) => (names.length ? names.map((n) => `"${n}"`).join(', ') : '-');

function waitsFor(w) {
  if (!w) return '';
  if (w.kind === 'delay') return `delay until ${seconds(w.until_ns)}`;
  if (w.kind === 'key') return `a key (semaphore "${w.name}")`;
  if (w.holder !== undefined) return `lock "${w.name}" held by "${w.holder}"`;
  return `${w.kind} "${w.name}"`;
}

function fillRows(table, rows, rowClass = () => '') {
  const body = document.querySelector(`#${table} tbody`);
  body.replaceChildren(...rows.map((cells, i) => {
    const tr = document.createElement('tr');
    tr.className = rowClass(i);
    for (const cell of cells) {
      const td = document.createElement('td');
      if (typeof cell === 'number') td.className = 'number';
      td.textContent = String(cell);
      tr.append(td);
    }
    return tr;
  }));
}

function showTasks(view) {
  const service = view.interrupt_in_service === null ? '' : `, in service: IRQ ${view.interrupt_in_service}`;
  document.getElementById('tasks-clock').textContent =
    `virtual time ${seconds(view.time_ns)}, tick ${view.tick.count} every ${seconds(view.tick.interval_ns)}${service}`;
  fillRows('tasks', view.tasks.map((t) => [
    t.number, t.name, `${t.base_priority}/${t.priority}`, t.state, seconds(t.for_ns), waitsFor(t.waits_for),
  ]), (i) => view.tasks[i].state);
  fillRows('semaphores', view.semaphores.map((s) => [
    s.name, s.kind, s.count, s.owner === null ? '-' : `"${s.owner}"`, quoted(s.waiters),
  ]));
  fillRows('mailboxes', view.mailboxes.map((m) => [
    m.name, m.slot_size, `${m.fill}/${m.slots}`, quoted(m.getters), quoted(m.putters),
  ]));
}

async function refreshTasks() {
  try {
    const response = await fetch('/api/tasks');
    if (response.ok) showTasks(await response.json());
  } catch {
    // The board has gone: the view keeps its last table.
  }
}

function watchTasks() {
  const view = document.getElementById('tasks-view');
  view.addEventListener('toggle', () => {
    clearInterval(tasksTimer);
    tasksTimer = null;
    if (!view.open) return;
    refreshTasks();
    tasksTimer = setInterval(refreshTasks, TASKS_INTERVAL_MS);
  });
}

function connect() {
  const status = document.getElementById('status');
  const events = new EventSource('/api/events');
  events.onopen = () => {
    status.textContent = 'live';
    status.classList.add('live');
    refreshTimeline();
  };
  events.onmessage = (event) => showState(JSON.parse(event.data));
  // The board's last screen, and how it ended; nothing comes after it.
  events.addEventListener('end', (event) => {
    const last = JSON.parse(event.data);
    events.close();
    clearInterval(tasksTimer);
    showState(last);
    status.textContent = last.exit_code === null
      ? 'stopped: the board was switched off'
      : `ended: the program exited with code ${last.exit_code}`;
    status.classList.remove('live');
    status.classList.add('ended');
  });
  events.onerror = () => {
    status.textContent = 'disconnected: the board is not running';
    status.classList.remove('live');
  };
}

async function start() {
  buildCard();
  buildTimeline();
  watchTasks();
  fitScreen();
  addEventListener('resize', fitScreen);
  canvas.addEventListener('keydown', (event) => {
    const key = keyFor(event);
    if (!key) return;
    event.preventDefault();
    sendKey(key);
  });
  canvas.addEventListener('mousedown', () => canvas.focus());
  buildTyping();
  buildLanes();
  const response = await fetch('/vga-font.bin');
  font = new Uint8Array(await response.arrayBuffer());
  connect();
}


// The lanes: under the screen, a row for each task (running, ready, blocked
// on what, delayed), one for each interrupt routine and one for the inputs,
// over the seconds around the instant shown: the last few while live, a
// second either side under review. A click looks at the instant under it.
const LANE_H = 18;
const LANES_LIVE_NS = 4e9;
const LANES_AROUND_NS = 2e9;
const LANES_INTERVAL_MS = 250;
const LANE_COLOURS = { running: '#81c995', ready: '#fdd663', blocked: '#f28b82', delayed: '#8ab4f8' };
const laneCanvas = document.getElementById('lane-canvas');
let lanes = null;
let lanesAsked = null;
let lanesBusy = false;

// The stretch the lanes show for the instant shown.
function laneWindow() {
  if (!state) return null;
  const now = state.time_ns;
  const review = state.mode === 'review';
  const end = review ? state.live_time_ns : now;
  let from = review ? now - LANES_AROUND_NS : now - LANES_LIVE_NS;
  let to = review ? now + LANES_AROUND_NS : now;
  if (to > end) { from -= to - end; to = end; }
  from = Math.max(from, timeline ? timeline.power_on_ns : 0, 0);
  return { from: Math.round(from), to: Math.round(Math.max(to, from + 1)) };
}

async function refreshLanes() {
  const want = laneWindow();
  if (!want || lanesBusy) return;
  const live = state.mode !== 'review';
  if (!live && lanesAsked && lanesAsked.from === want.from && lanesAsked.to === want.to) return;
  lanesBusy = true;
  try {
    // Live, the board may be far past the page's last frame: the server
    // takes the seconds up to its own instant.
    const response = await fetch(live ? '/api/lanes' : `/api/lanes?from_ns=${want.from}&to_ns=${want.to}`);
    if (response.ok) {
      lanes = await response.json();
      lanesAsked = want;
      drawLanes();
    }
  } catch {
    // The board has gone: the lanes keep their last picture.
  } finally {
    lanesBusy = false;
  }
}

function laneRows() {
  if (!lanes) return [];
  const rows = lanes.tasks.map((t) => ({ name: t.name, task: t }));
  for (const irq of lanes.interrupts) rows.push({ name: `IRQ ${irq.line}`, irq });
  rows.push({ name: 'inputs', inputs: true });
  return rows;
}

function drawLanes() {
  if (!lanes) return;
  const rows = laneRows();
  const names = document.getElementById('lane-names');
  const labels = rows.map((r) => r.name).join('\n');
  if (names.dataset.labels !== labels) {
    names.dataset.labels = labels;
    names.replaceChildren(...rows.map((r) => {
      const li = document.createElement('li');
      li.textContent = r.name;
      li.title = r.name;
      if (r.task) li.dataset.task = r.task.name;
      return li;
    }));
  }
  const width = Math.max(laneCanvas.clientWidth, 1);
  const height = rows.length * LANE_H;
  laneCanvas.style.height = `${height}px`;
  laneCanvas.width = Math.round(width * devicePixelRatio);
  laneCanvas.height = Math.round(height * devicePixelRatio);
  const { from_ns: from, to_ns: to } = lanes;
  laneCanvas.dataset.fromNs = String(from);
  laneCanvas.dataset.toNs = String(to);
  const g = laneCanvas.getContext('2d');
  g.setTransform(devicePixelRatio, 0, 0, devicePixelRatio, 0, 0);
  g.clearRect(0, 0, width, height);
  const x = (t) => ((Math.min(Math.max(t, from), to) - from) / Math.max(to - from, 1)) * width;
  g.font = '11px ui-monospace, monospace';
  g.textBaseline = 'middle';
  rows.forEach((row, i) => {
    const top = i * LANE_H;
    if (i % 2) {
      g.fillStyle = '#222';
      g.fillRect(0, top, width, LANE_H);
    }
    if (row.task) {
      const changes = row.task.changes;
      changes.forEach(([t, what, waits], n) => {
        const end = n + 1 < changes.length ? changes[n + 1][0] : to;
        const colour = LANE_COLOURS[what];
        if (!colour) return;
        const left = x(t);
        const span = Math.max(x(end) - left, what === 'running' ? 1 : 0);
        const tall = what === 'running' ? LANE_H - 4 : 4;
        g.fillStyle = colour;
        g.fillRect(left, top + (LANE_H - tall) / 2, span, tall);
        if (what === 'blocked' && waits && span > 60) {
          g.fillStyle = '#9aa0a6';
          g.fillText(waits, left + 2, top + 5, span - 4);
        }
      });
    } else if (row.irq) {
      g.fillStyle = '#c58af9';
      for (const [enter, leave] of row.irq.runs) {
        const left = x(enter);
        g.fillRect(left, top + 3, Math.max(x(leave === null ? to : leave) - left, 1), LANE_H - 6);
      }
    } else if (row.inputs && timeline) {
      g.fillStyle = '#8ab4f8';
      for (const mark of timeline.marks) {
        if (mark.kind === 'input' && mark.time_ns >= from && mark.time_ns <= to) g.fillRect(x(mark.time_ns) - 1, top + 2, 2, LANE_H - 4);
      }
    }
  });
  // The failure, and the instant shown.
  if (timeline && timeline.failure && timeline.failure.time_ns >= from && timeline.failure.time_ns <= to) {
    g.fillStyle = '#f28b82';
    g.fillRect(x(timeline.failure.time_ns) - 1.5, 0, 3, height);
  }
  if (state && state.time_ns >= from && state.time_ns <= to) {
    g.fillStyle = state.mode === 'review' ? '#f6aea9' : '#fff';
    g.fillRect(x(state.time_ns) - 1, 0, 2, height);
  }
  document.getElementById('lanes-span').textContent =
    `${(from / 1e9).toFixed(3)} s to ${(to / 1e9).toFixed(3)} s`;
  const kept = lanes.kept_from_ns;
  document.getElementById('lanes-note').textContent = !lanes.tasks.length
    ? 'No task lanes: they are recorded from when the panel opens, and the tasks were made before it.'
    : from < kept
      ? `The lanes hold the run from ${(kept / 1e9).toFixed(3)} s only.`
      : !lanes.recording && to > lastRecorded()
        ? 'The lanes end where the board was taken over.'
        : '';
}

function lastRecorded() {
  let last = 0;
  for (const t of lanes.tasks) if (t.changes.length) last = Math.max(last, t.changes[t.changes.length - 1][0]);
  return last;
}

function buildLanes() {
  laneCanvas.addEventListener('click', (event) => {
    if (!lanes) return;
    const box = laneCanvas.getBoundingClientRect();
    const at = Math.min(Math.max((event.clientX - box.left) / box.width, 0), 1);
    seekTo(lanes.from_ns + at * (lanes.to_ns - lanes.from_ns));
  });
  setInterval(refreshLanes, LANES_INTERVAL_MS);
}

start();
