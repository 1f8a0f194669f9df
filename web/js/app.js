// The page: input, the four views, and the worker that does the coding.
import { SAMPLES } from './samples.js';
import { drawChart } from './chart.js';
import { drawInterval, drawModel, formatRegister, symbolText } from './step.js';

const $ = (sel) => document.querySelector(sel);
const fmt = (n, digits = 0) => n.toLocaleString('en-US', { minimumFractionDigits: digits, maximumFractionDigits: digits });
const COLORS = ['--c0', '--c1', '--c2', '--c3', '--c4', '--c5', '--c6', '--c7', '--c8', '--c9'].map((v) => getComputedStyle(document.documentElement).getPropertyValue(v).trim());

function bytesText(n) {
  if (n < 1024) return `${fmt(n)} byte${n === 1 ? '' : 's'}`;
  if (n < 1 << 20) return `${fmt(n / 1024, 1)} KiB (${fmt(n)} bytes)`;
  return `${fmt(n / (1 << 20), 1)} MiB (${fmt(n)} bytes)`;
}

function escapeHtml(s) {
  return s.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c]));
}

// --- The worker -------------------------------------------------------------

class Cancelled extends Error {
  constructor() { super('cancelled'); this.name = 'Cancelled'; }
}

// Requests to the worker, one answer each; progress goes to the busy bar.
// Cancelling ends the worker (a request in WebAssembly cannot be reached
// otherwise) and starts a new one with the same input.
class Coders {
  constructor() {
    this.next = 1;
    this.waiting = new Map();
    this.loaded = null;  // the last load request, replayed into a new worker
    this.start();
  }

  start() {
    this.worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
    this.worker.onmessage = (e) => this.answer(e.data);
    this.worker.onerror = (e) => {
      e.preventDefault();
      const message = e.message || 'the worker could not start (is the page served over http, with the package built?)';
      for (const w of this.waiting.values()) w.reject(new Error(message));
      this.waiting.clear();
      busy.hide();
      showFatal(message);
    };
    this.ready = this.request('hello');
    this.ready.catch(() => {});
    // The input again, unless a new one is on its way (useInput cancels first).
    if (this.loaded) this.request('load', this.loaded.args, [], { label: 'Reading the input again' }).catch(() => {});
  }

  answer(msg) {
    const w = this.waiting.get(msg.id);
    if (!w) return;
    if (msg.type === 'progress') {
      busy.progress(w, msg.done / msg.total, msg.label);
      if (w.onProgress) w.onProgress(msg);
      return;
    }
    this.waiting.delete(msg.id);
    busy.done(w);
    if (msg.type === 'result') w.resolve(msg.value);
    else w.reject(new Error(msg.message));
  }

  request(op, args = {}, transfer = [], { label = null, onProgress = null } = {}) {
    const id = this.next++;
    return new Promise((resolve, reject) => {
      const w = { id, resolve, reject, label, onProgress };
      this.waiting.set(id, w);
      if (label) busy.begin(w, label);
      if (op === 'load') this.loaded = { args };
      this.worker.postMessage({ id, op, ...args }, transfer);
    });
  }

  // Ends the worker and what it was doing; restart (the default) starts a
  // new one with the same input.
  cancel(restart = true) {
    this.worker.terminate();
    const pending = [...this.waiting.values()];
    this.waiting.clear();
    for (const w of pending) { busy.done(w); w.reject(new Cancelled()); }
    if (restart) this.start();
  }
}

// The bar at the foot of the page while the worker works: what it does, how
// far it has got, and a button to stop it.
const busy = {
  jobs: new Set(),
  current: null,
  timer: 0,
  begin(w, label) {
    w.fraction = 0;
    w.text = label;
    this.jobs.add(w);
    // Work shorter than a moment never shows the bar.
    clearTimeout(this.timer);
    this.timer = setTimeout(() => this.render(), 150);
  },
  progress(w, fraction, label) {
    if (!this.jobs.has(w)) return;
    w.fraction = fraction;
    if (label) w.text = `${w.label}: ${label}`;
    this.render();
  },
  done(w) {
    this.jobs.delete(w);
    if (this.jobs.size === 0) this.hide();
    else this.render();
  },
  hide() {
    clearTimeout(this.timer);
    $('#busy').hidden = true;
  },
  render() {
    const w = [...this.jobs][0];
    if (!w) return this.hide();
    $('#busy').hidden = false;
    $('#progress-label').textContent = w.text;
    $('#progress').value = Math.max(0, Math.min(1, w.fraction));
  },
};

// --- State -------------------------------------------------------------------

const state = {
  coders: [],        // the worker's list, with traits
  input: null,       // { name, size, kind }
  compare: null,     // the compare answer: rows with streams
  bits: null,
  generation: 0,     // bumped by every new input: stale answers are dropped
  step: { coder: null, pos: 0, window: null, playing: false, timer: 0, loading: null },
  decode: { stream: null, name: null },
};

let coders;
// A second worker for a long input: it works out the ideal lengths (a pass
// as long as an encoding each) while the first one codes.
let helper = null;
const PARALLEL_BYTES = 8 << 20;

function cancelAll() {
  if (helper) { helper.cancel(false); helper = null; }
  coders.cancel();
}

function showFatal(message) {
  const p = $('#current');
  p.innerHTML = `<span class="fail">The coders could not start: ${escapeHtml(message)}</span>`;
}

// --- Input -------------------------------------------------------------------

async function useInput(args, transfer, info) {
  const gen = ++state.generation;
  if (helper) { helper.cancel(false); helper = null; }
  if (coders.waiting.size) coders.cancel();
  let ideals = null;
  if ((info.size ?? 0) >= PARALLEL_BYTES && !args.bytes) {
    const h = helper = new Coders();
    ideals = h.request('load', args).then(() => h.request('ideals', {}, [], { label: 'The ideal lengths' }));
    ideals.catch(() => {});
  }
  state.input = info;
  state.compare = null;
  state.bits = null;
  state.step.window = null;
  stopPlaying();
  renderCurrent();
  renderCompare();
  try {
    const { size } = await coders.request('load', args, transfer, { label: `Reading ${info.name}` });
    if (gen !== state.generation) return;
    state.input.size = size;
    renderCurrent();
    state.step.pos = Math.min(state.step.pos, size);
    state.partial = {};
    const cmp = await coders.request('compare', { ideals: !ideals }, [], {
      label: `Coding ${info.name}`,
      onProgress: (msg) => {
        if (!msg.row || gen !== state.generation) return;
        state.partial[msg.row.name] = msg.row;
        renderCompare();
      },
    });
    state.partial = null;
    if (gen !== state.generation) return;
    if (ideals) {
      const bits = await ideals;
      if (gen !== state.generation) return;
      for (const r of cmp.rows) Object.assign(r, bits[r.name]);
      helper.cancel(false);
      helper = null;
    }
    state.compare = cmp;
    renderCompare();
    renderDecodeChoices();
    const wanted = [loadStepWindow(state.step.pos)];
    wanted.push(coders.request('bits', {}, [], { label: 'Tracing where the bits go' }).then((b) => {
      if (gen !== state.generation) return;
      state.bits = b;
      renderBits();
    }));
    await Promise.all(wanted);
  } catch (e) {
    if (e instanceof Cancelled) {
      if (gen === state.generation) {
        $('#current').innerHTML = `<strong>${escapeHtml(info.name)}</strong>: cancelled. Choose an input to start again.`;
        $('#compare tbody').innerHTML = '';
        $('#compare-note').textContent = 'Cancelled.';
      }
      return;
    }
    if (gen === state.generation) $('#current').innerHTML = `<span class="fail">${escapeHtml(e.message)}</span>`;
  }
}

function renderCurrent() {
  const i = state.input;
  if (!i) return;
  const size = i.size == null ? '' : `, ${bytesText(i.size)}`;
  $('#current').innerHTML = `Coding <strong>${escapeHtml(i.name)}</strong>${size}.`;
}

function useFile(file) {
  if (!file) return;
  useInput({ file }, [], { name: file.name, size: file.size, kind: 'file' });
}

function setupInput() {
  const sel = $('#sample');
  for (const [key, s] of Object.entries(SAMPLES)) {
    const o = document.createElement('option');
    o.value = key;
    o.textContent = s.label;
    sel.append(o);
  }
  sel.value = 'paragraph';
  $('#use-sample').addEventListener('click', () => {
    const s = SAMPLES[sel.value];
    useInput({ sample: sel.value }, [], { name: s.label.replace(/ \(.*\)$/, ''), size: s.size, kind: 'sample', sample: sel.value });
  });
  $('#file').addEventListener('change', (e) => useFile(e.target.files[0]));

  let typing = 0;
  $('#text').addEventListener('input', (e) => {
    clearTimeout(typing);
    typing = setTimeout(() => {
      const bytes = new TextEncoder().encode(e.target.value);
      useInput({ bytes }, [bytes.buffer], { name: 'the typed text', size: bytes.length, kind: 'text' });
    }, 250);
  });

  // Drop anywhere on the page; the decode view has a drop zone of its own.
  let depth = 0;
  const hasFiles = (e) => [...(e.dataTransfer?.types || [])].includes('Files');
  document.addEventListener('dragenter', (e) => { if (hasFiles(e)) { depth++; document.body.classList.add('dragging'); } });
  document.addEventListener('dragleave', () => { if (--depth <= 0) { depth = 0; document.body.classList.remove('dragging'); } });
  document.addEventListener('dragover', (e) => { if (hasFiles(e)) e.preventDefault(); });
  document.addEventListener('drop', (e) => {
    depth = 0;
    document.body.classList.remove('dragging');
    if (!hasFiles(e)) return;
    e.preventDefault();
    const file = e.dataTransfer.files[0];
    if (e.target.closest && e.target.closest('#stream-drop')) useStream(file);
    else useFile(file);
  });
}

// --- Tabs --------------------------------------------------------------------

function showView(name, focus = false) {
  for (const tab of document.querySelectorAll('[role=tab]')) {
    const on = tab.id === `tab-${name}`;
    tab.setAttribute('aria-selected', String(on));
    tab.tabIndex = on ? 0 : -1;
    $(`#${tab.getAttribute('aria-controls')}`).hidden = !on;
    if (on && focus) tab.focus();
  }
  if (name !== 'step') stopPlaying();
  if (name === 'bits') renderBits();
  if (name === 'step') renderStep();
  history.replaceState(null, '', `#${name}`);
}

function setupTabs() {
  const tabs = [...document.querySelectorAll('[role=tab]')];
  tabs.forEach((tab, i) => {
    tab.addEventListener('click', () => showView(tab.id.slice(4)));
    tab.addEventListener('keydown', (e) => {
      let j = null;
      if (e.key === 'ArrowRight') j = (i + 1) % tabs.length;
      if (e.key === 'ArrowLeft') j = (i + tabs.length - 1) % tabs.length;
      if (e.key === 'Home') j = 0;
      if (e.key === 'End') j = tabs.length - 1;
      if (j == null) return;
      e.preventDefault();
      showView(tabs[j].id.slice(4), true);
    });
  });
}

// --- Compare -----------------------------------------------------------------

// The methods that the step view and the chart show: those that trace,
// the interval coders. The other families have no step view yet.
const traced = () => state.coders.filter((c) => c.family === 'interval');

// What a model is, in a few words, from its traits.
function modelText(c) {
  return c.blockSize
    ? `${c.model}: a table for each block of ${fmt(c.blockSize / 1024)} KiB, stored in the stream`
    : `${c.model}: counts that grow as the symbols come, rebuilt by the decoder`;
}

function coderColor(name) {
  const i = state.coders.findIndex((c) => c.name === name);
  return COLORS[i >= 0 ? i % COLORS.length : 0];
}

function streamName(coder) {
  const base = (state.input?.name || 'input').replace(/[^\w.-]+/g, '_');
  return `${base}.${coder}`;
}

let streamUrls = [];

function renderCompare() {
  const body = $('#compare tbody');
  for (const u of streamUrls) URL.revokeObjectURL(u);
  streamUrls = [];
  const cmp = state.compare;
  if (cmp) $('#compare').dataset.done = String(cmp.bytes);
  else delete $('#compare').dataset.done;
  if (!cmp) {
    body.innerHTML = state.coders.map((c) => {
      const r = state.partial?.[c.name];
      const done = r ? `${fmt(r.size)} bytes, ${fmt(r.encodeMs > 0 ? state.input.size / 1e3 / r.encodeMs : 0, 1)} MB/s encoding, ${fmt(r.decodeMs > 0 ? state.input.size / 1e3 / r.decodeMs : 0, 1)} MB/s decoding` : null;
      return `<tr><td class="name"><span class="swatch" style="background:${coderColor(c.name)}"></span>${c.name}</td>` +
        `<td class="pending wide" colspan="7">${!state.input ? '' : done || (state.partial ? 'waiting…' : 'coding…')}</td></tr>`;
    }).join('');
    $('#compare-note').textContent = state.input ? '' : 'Choose a file, a sample or type some text to start.';
    return;
  }
  const n = cmp.bytes;
  const biggest = Math.max(1, n, ...cmp.rows.map((r) => r.size));
  const fastest = Math.max(...cmp.rows.flatMap((r) => [n / r.encodeMs, n / r.decodeMs]).filter(Number.isFinite), 1e-9);
  body.innerHTML = '';
  let model = null;
  for (const r of cmp.rows) {
    const c = state.coders.find((x) => x.name === r.name);
    // The methods of one model under a heading that says what the model is,
    // and whether its coders can be stepped through.
    if (c.model !== model) {
      model = c.model;
      const group = document.createElement('tr');
      group.className = 'group';
      group.dataset.model = c.model;
      const families = [...new Set(cmp.rows.map((x) => state.coders.find((y) => y.name === x.name)).filter((y) => y.model === c.model).map((y) => y.family))];
      const steps = c.family === 'interval' ? 'step through any of them' : 'no step view yet';
      group.innerHTML = `<th scope="colgroup" colspan="8">${escapeHtml(modelText(c))}; ${escapeHtml(families.join(' and '))} coders<span class="steps">, ${steps}</span></th>`;
      body.append(group);
    }
    // A static model's stream holds its tables too: the ideal it is held to
    // is the symbols' under the tables, and the tables.
    const held = r.ideal + (r.side ?? 0);
    const over = r.size - held / 8;
    const pct = held > 0 ? (100 * over) / (held / 8) : 0;
    const mbs = (ms) => (ms > 0 && n > 0 ? (n / 1e6) / (ms / 1000) : NaN);
    const enc = mbs(r.encodeMs), dec = mbs(r.decodeMs);
    const url = URL.createObjectURL(new Blob([r.stream], { type: 'application/octet-stream' }));
    streamUrls.push(url);
    const speedCell = (v) => Number.isFinite(v)
      ? `${fmt(v, v < 10 ? 1 : 0)}&nbsp;MB/s<span class="speed" style="width:${Math.max(2, (32 * (v * 1e6 / 1000)) / fastest)}px" aria-hidden="true"></span>`
      : '<span class="pending">too quick</span>';
    const tr = document.createElement('tr');
    tr.dataset.coder = r.name;
    tr.dataset.family = c.family;
    tr.dataset.model = c.model;
    tr.dataset.ideal = String(r.ideal);
    tr.dataset.side = String(r.side ?? 0);
    tr.dataset.encodeMs = String(r.encodeMs);
    tr.dataset.decodeMs = String(r.decodeMs);
    tr.innerHTML = `
      <td class="name"><span class="swatch" style="background:${coderColor(r.name)}"></span><span class="who">${r.name}<span class="sub kind" title="the ${escapeHtml(c.family)} family's coder, the ${escapeHtml(c.model)} model">${escapeHtml(c.family)} · ${escapeHtml(c.model)}</span></span></td>
      <td class="num" data-label="stream" data-size="${r.size}">${fmt(r.size)} B${r.side ? `<span class="sub">tables&nbsp;${fmt(r.side / 8)}&nbsp;B</span>` : ''}</td>
      <td class="num" data-label="bits per byte">${n ? fmt((8 * r.size) / n, 3) : '–'}</td>
      <td class="num" data-label="over the ideal">${over >= 0 ? '+' : ''}${fmt(over, 1)} B<span class="sub">${pct >= 0 ? '+' : ''}${fmt(pct, 3)}%</span></td>
      <td class="bar">${sizeBar(r, biggest)}</td>
      <td class="num" data-label="encode">${speedCell(enc)}</td>
      <td class="num" data-label="decode">${speedCell(dec)}${r.same ? '' : '<span class="sub fail">round trip differs!</span>'}</td>
      <td class="get"><a class="button download" href="${url}" download="${escapeHtml(streamName(r.name))}" data-coder="${r.name}">Download</a>` +
      (c.family === 'interval'
        ? `<button type="button" class="step-to" data-coder="${r.name}" title="Step through ${r.name} on this input">Step</button>`
        : '<span class="sub no-step">no step view</span>') + '</td>';
    body.append(tr);
  }
  const best = cmp.rows.reduce((a, b) => (b.size < a.size ? b : a));
  const ok = cmp.rows.every((r) => r.same);
  $('#compare-note').innerHTML = `${bytesText(n)} in. Smallest: <strong>${best.name}</strong>, ${fmt(best.size)} bytes. ` +
    (ok ? 'Every stream decoded back to the input here, byte for byte.' : '<span class="fail">A round trip failed.</span>') +
    ` The ideal is the sum of log2(total / freq) over the symbols, under each method's own model (rcfloat and rcnocarry halve their counts above 65535, so their ideal differs); a static model's is each block's bytes under its table, and its stream holds the tables too, so they count in its ideal.`;
}

// The stream's size as a bar, the ideal (with a static model's tables) as a tick on it.
function sizeBar(r, biggest) {
  const w = 300;
  const x = (v) => (w * v) / biggest;
  const ideal = (r.ideal + (r.side ?? 0)) / 8;
  return `<svg class="sizebar" viewBox="0 0 ${w + 6} 22" preserveAspectRatio="none" aria-label="${fmt(r.size)} bytes against an ideal of ${fmt(ideal, 1)}${r.side ? ' with the tables' : ''}">
    <rect x="0" y="4" width="${w}" height="14" rx="2" fill="#eef0f4"/>
    <rect x="0" y="4" width="${Math.max(1, x(r.size)).toFixed(2)}" height="14" rx="2" fill="${coderColor(r.name)}" opacity="0.85"/>
    <line x1="${x(ideal).toFixed(2)}" x2="${x(ideal).toFixed(2)}" y1="0" y2="22" stroke="#111" stroke-width="2"/>
  </svg>`;
}

// --- Where the bits go -----------------------------------------------------------

function renderBits() {
  if ($('#view-bits').hidden) return;
  const b = state.bits;
  const svg = $('#chart');
  if (!b) {
    drawChart(svg, null);
    $('#chart-caption').textContent = state.input ? 'Tracing…' : 'Choose an input first.';
    $('#legend').innerHTML = '';
    return;
  }
  drawChart(svg, b, (name) => coderColor(name), (coder, symbol) => {
    state.step.coder = coder;
    $('#step-coder').value = coder;
    showView('step', false);
    goTo(symbol);
  });
  const untraced = state.coders.filter((c) => c.family !== 'interval').map((c) => c.name);
  $('#chart-caption').textContent = (b.bytes < b.of
    ? `The first ${fmt(b.bytes)} of ${fmt(b.of)} bytes of ${state.input.name}, as the example script draws it.`
    : `${state.input.name}, ${fmt(b.bytes)} bytes.`) +
    (untraced.length ? ` The interval coders only: ${untraced.join(' and ')} code whole blocks and have no trace yet.` : '');
  $('#legend').innerHTML = b.lines.map((l) =>
    `<li><span class="swatch" style="background:${coderColor(l.name)}"></span><span class="name">${l.name}</span>
     <span>${fmt(l.streamBytes)} bytes, ${l.final >= 0 ? `${fmt(l.final, 1)} bits over` : `${fmt(-l.final, 1)} bits under`} the ideal; at worst ${l.worst < 0.01 ? l.worst.toExponential(0) : fmt(l.worst, l.worst < 1 ? 3 : 1)} bits on the way</span></li>`).join('');
}

// --- Step through ------------------------------------------------------------------

const WINDOW = 256;  // rows fetched at once

async function loadStepWindow(pos) {
  const st = state.step;
  if (!state.input || state.input.size == null) return;
  const coder = st.coder || traced()[0]?.name;
  st.coder = coder;
  const first = Math.max(0, Math.min(pos - 48, state.input.size + 1 - WINDOW));
  const key = `${coder}:${first}:${state.generation}`;
  if (st.loading?.key === key) return st.loading.promise;
  const gen = state.generation;
  const promise = coders.request('trace', { coder, start: first, count: WINDOW }, [],
    { label: first > 1e6 ? `Running ${coder} up to position ${fmt(first)}` : `Tracing ${coder}` })
    .then((w) => {
      if (gen !== state.generation || w.coder !== st.coder) return;
      st.window = prepareWindow(w);
      // The view may have moved on meanwhile: fetch the stretch it is at.
      if (stepRow() < 0 && st.pos !== pos) setTimeout(() => loadStepWindow(st.pos));
      renderStep();
    })
    .catch((e) => { if (!(e instanceof Cancelled)) $('#step-status').textContent = e.message; })
    .finally(() => { if (st.loading?.key === key) st.loading = null; });
  st.loading = { key, promise };
  return promise;
}

// Offsets of each row's units in `moved`, and the model's counts before each row.
function prepareWindow(w) {
  const units = w.columns.units;
  const n = units.length;
  let sum = 0;
  for (let i = 0; i < n; i++) sum += units[i];
  const reachesEnd = n > 0 && w.columns.symbol[n - 1] === 256;
  const flushUnits = reachesEnd ? (w.flushUnits ?? 0) : 0;
  const lead = Math.max(0, w.moved.length - sum - flushUnits);
  const offsets = new Uint32Array(n + 1);
  offsets[0] = lead;
  for (let i = 0; i < n; i++) offsets[i + 1] = offsets[i] + units[i];
  // The counts before each row, replayed from those before the first.
  const counts = [];
  let freq = Uint32Array.from(w.counts);
  let total = freq.reduce((a, b) => a + b, 0);
  let exact = true;
  const halve = () => {
    total = 0;
    for (let s = 0; s < 257; s++) { freq[s] = (freq[s] >>> 1) + 1; total += freq[s]; }
  };
  for (let i = 0; i < n; i++) {
    if (w.columns.early_halved[i]) halve();
    const s = w.columns.symbol[i];
    let cum = 0;
    for (let k = 0; k < s; k++) cum += freq[k];
    if (cum !== w.columns.cum[i] || freq[s] !== w.columns.freq[i] || total !== w.columns.total[i]) exact = false;
    counts.push(exact ? Uint32Array.from(freq) : null);
    if (s < 256) {
      freq[s]++;
      total++;
      if (w.rescaleThreshold >= 0xffffffff ? total > 0xffffffff : total > w.rescaleThreshold) halve();
    }
  }
  return { ...w, offsets, counts, countsExact: exact, rows: n };
}

function stepRow() {
  const st = state.step;
  const w = st.window;
  if (!w) return -1;
  const k = st.pos - w.first;
  return k >= 0 && k < w.rows ? k : -1;
}

function goTo(pos) {
  const st = state.step;
  if (!state.input || state.input.size == null) return;
  pos = Math.max(0, Math.min(Math.floor(pos), state.input.size));
  st.pos = pos;
  const w = st.window;
  if (w && w.coder === st.coder && pos >= w.first && pos < w.first + w.rows) {
    renderStep();
    // Fetch the next stretch early while playing forward.
    if (st.playing && pos > w.first + w.rows - 32 && w.first + w.rows <= state.input.size) loadStepWindow(pos);
    return;
  }
  loadStepWindow(pos);
}

function stopPlaying() {
  const st = state.step;
  st.playing = false;
  clearInterval(st.timer);
  const b = $('#step-play');
  if (b) { b.textContent = '▶ play'; b.setAttribute('aria-label', 'Play'); }
}

function togglePlay() {
  const st = state.step;
  if (st.playing) return stopPlaying();
  if (!state.input) return;
  if (st.pos >= state.input.size) goTo(0);
  st.playing = true;
  $('#step-play').textContent = '⏸ pause';
  $('#step-play').setAttribute('aria-label', 'Pause');
  st.timer = setInterval(() => {
    if (st.pos >= state.input.size) return stopPlaying();
    if (stepRow() < 0) return;  // the next stretch is on its way
    goTo(st.pos + 1);
  }, Number($('#step-speed').value));
}

function setupStep() {
  $('#step-coder').addEventListener('change', (e) => {
    state.step.coder = e.target.value;
    state.step.window = null;
    loadStepWindow(state.step.pos);
  });
  $('#step-first').addEventListener('click', () => goTo(0));
  $('#step-back').addEventListener('click', () => goTo(state.step.pos - 1));
  $('#step-next').addEventListener('click', () => goTo(state.step.pos + 1));
  $('#step-last').addEventListener('click', () => goTo(state.input?.size ?? 0));
  $('#step-play').addEventListener('click', togglePlay);
  $('#step-speed').addEventListener('change', () => { if (state.step.playing) { stopPlaying(); togglePlay(); } });
  $('#step-jump').addEventListener('submit', (e) => {
    e.preventDefault();
    goTo(Number($('#step-pos').value));
  });
  $('#view-step').addEventListener('keydown', (e) => {
    if (e.target.closest('input, select, textarea')) return;
    const keys = { ArrowRight: 1, ArrowLeft: -1, PageDown: 16, PageUp: -16 };
    if (e.key in keys) { e.preventDefault(); goTo(state.step.pos + keys[e.key]); }
    else if (e.key === 'Home') { e.preventDefault(); goTo(0); }
    else if (e.key === 'End') { e.preventDefault(); goTo(state.input?.size ?? 0); }
    else if (e.key === ' ' && !e.target.closest('button')) { e.preventDefault(); togglePlay(); }
  });
  $('#strip').addEventListener('click', (e) => {
    const b = e.target.closest('button[data-pos]');
    if (b) goTo(Number(b.dataset.pos));
  });
  $('#rows').addEventListener('click', (e) => {
    const tr = e.target.closest('tr[data-pos]');
    if (tr) goTo(Number(tr.dataset.pos));
  });
}

function renderStep() {
  if ($('#view-step').hidden) return;
  const st = state.step;
  const w = st.window;
  $('#step-pos').max = state.input?.size ?? 0;
  const k = stepRow();
  if (!w || k < 0 || w.coder !== st.coder) {
    $('#step-status').textContent = state.input ? 'Tracing…' : 'Choose an input first.';
    return;
  }
  $('#step-pos').value = st.pos;
  $('#view-step').dataset.shown = `${w.coder}:${st.pos}`;
  const c = w.columns;
  const sym = c.symbol[k];
  const regs = w.registers;
  const before = {}, after = {};
  for (const r of regs) { before[r] = c[`${r}_before`][k]; after[r] = c[`${r}_after`][k]; }
  const out = w.moved.subarray(w.offsets[k], w.offsets[k + 1]);
  const row = {
    pos: c.pos[k], symbol: sym, cum: c.cum[k], freq: c.freq[k], total: c.total[k],
    lower: c.lower_known[k] ? c.lower[k] : null, width: c.width_known[k] ? c.width[k] : null,
    steps: c.steps[k], before, after, out, unit: w.unit, windowBits: w.windowBits,
    modelHalved: !!c.model_halved[k], earlyHalved: !!c.early_halved[k], halvedFrom: c.halved_from[k],
    idealBits: c.ideal_bits[k],
  };
  const last = sym === 256;
  const flushOut = last ? w.moved.subarray(w.offsets[k + 1]) : null;

  const unitWord = w.unit === 'bit' ? 'bit' : 'byte';
  const outText = out.length ? `${out.length} ${unitWord}${out.length === 1 ? '' : 's'} out` : `no ${unitWord} out`;
  const halved = row.earlyHalved ? ' The model halved its counts first, at the coder\'s request.' : row.modelHalved ? ' The model halved its counts first (its total had passed the threshold).' : '';
  $('#step-status').innerHTML = `Position <strong>${fmt(row.pos)}</strong> of ${fmt(state.input.size)}: ` +
    `${last ? 'the end-of-stream symbol' : `byte <span class="sym">${escapeHtml(symbolText(sym))}</span>`}, ` +
    `${fmt(row.freq)} of ${fmt(row.total)} counts, so ${fmt(row.idealBits, 2)} bits ideally; ` +
    `${row.steps > 0 ? `${row.steps} renormalisation step${row.steps === 1 ? '' : 's'}, ` : ''}${outText}.${halved}`;

  drawInterval($('#interval'), row, w.countsExact ? w.counts[k] : null);
  renderHeld(row, flushOut);
  renderRegisters(regs, before, after, row);
  drawModel($('#model'), w.countsExact ? w.counts[k] : null, row);
  $('#model-text').textContent = w.countsExact
    ? `Total ${fmt(row.total)}; the byte ${symbolText(sym)} holds ${fmt(row.freq)} of it, from ${fmt(row.cum)}.`
    : `This coder halved its counts early before this stretch; the counts shown are the trace's for this symbol only: cum ${fmt(row.cum)}, freq ${fmt(row.freq)}, total ${fmt(row.total)}.`;
  renderStrip(k);
  renderRows(k);
}

function renderHeld(row, flushOut) {
  const unit = row.unit;
  const chip = (v, cls = 'out') => `<span class="chip ${cls}">${unit === 'bit' ? v : v.toString(16).toUpperCase().padStart(2, '0')}</span>`;
  const parts = [];
  const outs = [...row.out].map((v) => chip(v)).join('');
  parts.push(`<span class="group"><span class="tag">${unit === 'bit' ? 'bits out' : 'bytes out'}</span>${outs || '<span class="chip none">none</span>'}</span>`);
  const a = row.after;
  if ('cache' in a) {
    const cache = Number(a.cache);
    const pend = Number(a.pending ?? 0);
    // A negative cache holds nothing yet (-1, or the bit coder's start-up marker).
    let held = cache >= 0 ? chip(cache, 'hold') : '';
    const shown = Math.min(pend, 6);
    for (let i = 0; i < shown; i++) held += chip(unit === 'bit' ? 1 : 0xff, 'hold');
    if (pend > shown) held += `<span class="tag">+${fmt(pend - shown)} more</span>`;
    parts.push(`<span class="group"><span class="tag">held for a carry</span>${held || '<span class="chip none">none</span>'}</span>`);
  }
  if ('carry' in a) {
    const carry = Number(a.carry);
    parts.push(`<span class="group"><span class="tag">carry</span><span class="chip ${carry ? 'carry' : 'none'}">${carry}</span></span>`);
  }
  if ('low' in a && 'range' in a && Number(a.low) + Number(a.range) > 2 ** row.windowBits) {
    parts.push(`<span class="group"><span class="tag">the interval reaches past 2^${row.windowBits}: a carry may yet come</span></span>`);
  }
  if (flushOut) {
    parts.push(`<span class="group"><span class="tag">the flush writes</span>${[...flushOut].map((v) => chip(v)).join('') || '<span class="chip none">nothing</span>'}</span>`);
  }
  $('#held').innerHTML = parts.join('');
}

function renderRegisters(regs, before, after, row) {
  const body = $('#regs tbody');
  const cells = [];
  for (const r of regs) {
    const b = before[r], a = after[r];
    const changed = String(b) !== String(a);
    cells.push(`<tr data-reg="${r}"><td>${r}</td>` +
      `<td class="num" data-value="${String(b)}">${formatRegister(r, b, row.windowBits, row.unit)}</td>` +
      `<td class="num${changed ? ' changed' : ''}" data-value="${String(a)}">${formatRegister(r, a, row.windowBits, row.unit)}</td></tr>`);
  }
  const narrowing = [];
  if (row.lower != null) narrowing.push(`<tr><td>${'low' in before ? 'added to low' : 'taken from code'}</td><td class="num" colspan="2" data-value="${String(row.lower)}">${formatRegister('lower', row.lower, row.windowBits)}</td></tr>`);
  if (row.width != null) narrowing.push(`<tr><td>width, before renormalising</td><td class="num" colspan="2" data-value="${String(row.width)}">${formatRegister('width', row.width, row.windowBits)}</td></tr>`);
  body.innerHTML = cells.join('') + narrowing.join('');
}

function renderStrip(k) {
  const w = state.step.window;
  const size = state.input.size;
  const strip = $('#strip');
  const cols = Math.max(4, Math.floor(strip.clientWidth / 40) || 16);
  const span = Math.max(16, Math.min(96, cols * 3));
  const here = state.step.pos;
  const from = Math.max(w.first, Math.min(here - Math.floor(span / 3), w.first + w.rows - span));
  const to = Math.min(w.first + w.rows, from + span);
  const parts = [];
  for (let p = Math.max(from, w.first); p < to; p++) {
    const i = p - w.first;
    const s = w.columns.symbol[i];
    const cls = p === here ? 'here' : p < here ? 'done' : '';
    if (s === 256) {
      parts.push(`<button type="button" class="eof ${cls}" data-pos="${p}" tabindex="${p === here ? 0 : -1}" aria-label="position ${p}: end of stream"><span class="ch">EOF</span><span class="hx">${fmt(p)}</span></button>`);
    } else {
      // One stop for the tab key (the one being coded); the arrows move along.
      parts.push(`<button type="button" class="${cls}" data-pos="${p}" tabindex="${p === here ? 0 : -1}" aria-label="position ${p}: ${escapeHtml(symbolText(s))}"` +
        `${p === here ? ' aria-current="true"' : ''} title="position ${fmt(p)}"><span class="ch">${escapeHtml(glyph(s))}</span><span class="hx">${s.toString(16).toUpperCase().padStart(2, '0')}</span></button>`);
    }
  }
  const hadFocus = strip.contains(document.activeElement);
  strip.innerHTML = parts.join('');
  // Keep the keyboard's place when the arrows move along the input.
  if (hadFocus) strip.querySelector('.here')?.focus();
  void size;
}

function glyph(s) {
  if (s === 0x20) return '␣';
  if (s === 0x0a) return '↵';
  if (s >= 0x21 && s < 0x7f) return String.fromCharCode(s);
  return '·';
}

function renderRows(k) {
  const w = state.step.window;
  const c = w.columns;
  const body = $('#rows tbody');
  const from = Math.max(0, k - 40);
  const to = Math.min(w.rows, k + 60);
  const unit = w.unit;
  const parts = [];
  for (let i = from; i < to; i++) {
    const out = w.moved.subarray(w.offsets[i], w.offsets[i + 1]);
    const outText = unit === 'bit' ? [...out].join('') : [...out].map((v) => v.toString(16).toUpperCase().padStart(2, '0')).join(' ');
    parts.push(`<tr data-pos="${c.pos[i]}"${i === k ? ' class="here" aria-current="true"' : ''}><td class="num">${c.pos[i]}</td><td>${escapeHtml(symbolText(c.symbol[i]))}</td>` +
      `<td class="num">${c.cum[i]}</td><td class="num">${c.freq[i]}</td><td class="num">${c.total[i]}</td><td class="num">${c.steps[i]}</td><td>${outText || '–'}</td></tr>`);
  }
  body.innerHTML = parts.join('');
  const cur = body.querySelector('tr.here');
  const wrap = $('.rows-wrap');
  if (cur && wrap) {
    const top = cur.offsetTop - wrap.clientHeight / 2;
    wrap.scrollTop = Math.max(0, top);
  }
}

// --- Decode ---------------------------------------------------------------------

function useStream(file) {
  if (!file) return;
  file.arrayBuffer().then((buf) => {
    state.decode.stream = new Uint8Array(buf);
    state.decode.name = file.name;
    $('#stream-name').textContent = `${file.name}, ${bytesText(file.size)}`;
    $('#decode-go').disabled = false;
    // A stream named after a coder (book1.rc32) says which coder wrote it.
    const ext = file.name.split('.').pop();
    if (state.coders.some((c) => c.name === ext)) $('#decode-coder').value = ext;
    $('#decode-result').innerHTML = '';
  });
}

function renderDecodeChoices() {
  // Offer the streams just made as inputs too.
  const drop = $('#stream-drop');
  let pick = drop.querySelector('.made');
  if (!state.compare) { if (pick) pick.remove(); return; }
  if (!pick) {
    pick = document.createElement('div');
    pick.className = 'made row';
    drop.append(pick);
  }
  pick.innerHTML = `<label for="made-stream">or take the stream just made by</label> <select id="made-stream">${state.compare.rows.map((r) => `<option>${r.name}</option>`).join('')}</select> <button type="button" id="take-stream">Take it</button>`;
  pick.querySelector('#take-stream').addEventListener('click', () => {
    const name = pick.querySelector('#made-stream').value;
    const r = state.compare.rows.find((x) => x.name === name);
    state.decode.stream = r.stream.slice();
    state.decode.name = streamName(name);
    $('#stream-name').textContent = `${state.decode.name}, ${bytesText(r.size)}`;
    $('#decode-coder').value = name;
    $('#decode-go').disabled = false;
    $('#decode-result').innerHTML = '';
  });
}

let decodedUrl = null;

async function runDecode() {
  const d = state.decode;
  if (!d.stream) return;
  const coder = $('#decode-coder').value;
  const mb = Number($('#decode-limit').value);
  const limit = Number.isFinite(mb) && mb >= 0 ? Math.floor(mb * 1e6) : 256e6;
  const res = $('#decode-result');
  res.innerHTML = '<p class="pending">Decoding…</p>';
  const stream = d.stream.slice();
  try {
    const r = await coders.request('decode', { coder, stream, maxOutput: limit }, [stream.buffer], { label: `Decoding ${d.name} with ${coder}` });
    if (decodedUrl) URL.revokeObjectURL(decodedUrl);
    decodedUrl = r.output ? URL.createObjectURL(new Blob([r.output])) : null;
    const outName = d.name.replace(new RegExp(`\\.${coder}$`), '') + (d.name.endsWith(`.${coder}`) ? '' : '.out');
    const dl = (label) => decodedUrl ? `<p><a class="button" id="decoded-download" href="${decodedUrl}" download="${escapeHtml(outName)}">${label}</a></p>` : '';
    const size = r.output ? r.output.length : 0;
    const info = state.coders.find((c) => c.name === coder);
    if (r.status === 'done') {
      res.innerHTML = `<div class="message good" role="status"><h3>Decoded: ${bytesText(size)}</h3>
        <p>${escapeHtml(d.name)} is a ${coder} stream of ${bytesText(size)}.</p>${preview(r.output)}${dl('Download the output')}</div>`;
    } else if (r.status === 'refused') {
      res.innerHTML = `<div class="message bad" role="alert"><h3>Not a ${coder} stream</h3>
        <p>No ${coder} encoder can have written ${escapeHtml(d.name)}: ${info?.family === 'interval'
          ? 'its decoder met a value that lies outside every symbol\'s share of the interval'
          : 'a block\'s length, table or payload is none that its encoder writes, or something follows the end'}${size ? `, after ${bytesText(size)} of output` : ''}. It may be damaged, or another method's stream.</p>
        ${state.coders.filter((c) => !c.mayRefuse).length ? `<p>(${state.coders.filter((c) => !c.mayRefuse).map((c) => c.name).join(', ')} turn no stream away: any bytes decode to something there.)</p>` : ''}
        ${size ? dl('Download what came out before') : ''}</div>`;
    } else {
      res.innerHTML = `<div class="message warn" role="alert"><h3>Stopped at the limit: more than ${bytesText(limit)}</h3>
        <p>${escapeHtml(d.name)} decodes with ${coder} to more than the ${fmt(limit / 1e6)} MB allowed; the first ${bytesText(size)} are kept. Raise the limit to decode further.</p>${preview(r.output)}${dl('Download the first part')}</div>`;
    }
  } catch (e) {
    res.innerHTML = e instanceof Cancelled ? '<p>Cancelled.</p>' : `<div class="message bad" role="alert"><p>${escapeHtml(e.message)}</p></div>`;
  }
}

function preview(bytes) {
  if (!bytes || !bytes.length) return '';
  const head = bytes.subarray(0, 600);
  let printable = 0;
  for (const b of head) if ((b >= 0x20 && b < 0x7f) || b === 10 || b === 13 || b === 9 || b >= 0xc0) printable++;
  const text = printable > 0.9 * head.length;
  const body = text
    ? new TextDecoder().decode(head)
    : [...head.subarray(0, 256)].map((b) => b.toString(16).padStart(2, '0')).join(' ');
  return `<p class="sub">The first ${fmt(Math.min(head.length, text ? 600 : 256))} bytes${text ? '' : ' in hex'}:</p><pre class="preview">${escapeHtml(body)}${bytes.length > head.length ? '…' : ''}</pre>`;
}

// A Step button of the compare view: the step view of that coder, where it is.
function setupCompare() {
  $('#compare').addEventListener('click', (e) => {
    const b = e.target.closest('button.step-to');
    if (!b) return;
    state.step.coder = b.dataset.coder;
    $('#step-coder').value = b.dataset.coder;
    state.step.window = null;
    showView('step', false);
    loadStepWindow(state.step.pos);
  });
}

function setupDecode() {
  $('#stream-file').addEventListener('change', (e) => useStream(e.target.files[0]));
  const drop = $('#stream-drop');
  drop.addEventListener('dragover', () => drop.classList.add('over'));
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', () => drop.classList.remove('over'));
  $('#decode-go').addEventListener('click', runDecode);
}

// --- Start ---------------------------------------------------------------------

async function main() {
  setupInput();
  setupTabs();
  setupStep();
  setupCompare();
  setupDecode();
  $('#cancel').addEventListener('click', cancelAll);
  document.addEventListener('keydown', (e) => { if (e.key === 'Escape' && !$('#busy').hidden) cancelAll(); });
  coders = new Coders();
  let hello;
  try {
    hello = await coders.ready;
  } catch (e) {
    showFatal(e.message);
    return;
  }
  state.coders = hello.coders;
  if (hello.version) $('#version').textContent = hello.version;
  const options = (list) => list.map((c) => `<option value="${c.name}">${c.name}</option>`).join('');
  // Every method decodes; the step view steps through the interval coders.
  $('#step-coder').innerHTML = options(traced());
  $('#decode-coder').innerHTML = options(state.coders);
  state.step.coder = traced()[0]?.name;
  const untraced = state.coders.filter((c) => c.family !== 'interval');
  $('#step-note').textContent = untraced.length
    ? `The step view shows the interval coders. ${untraced.map((c) => c.name).join(' and ')} (${[...new Set(untraced.map((c) => `${c.model} with ${c.family}`))].join('; ')}) code whole blocks and have no step view yet.`
    : '';
  renderCompare();
  const view = location.hash.slice(1);
  if (['compare', 'bits', 'step', 'decode'].includes(view)) showView(view);
  let resizing = 0;
  window.addEventListener('resize', () => {
    clearTimeout(resizing);
    resizing = setTimeout(() => { renderStep(); renderBits(); }, 100);
  });
  // Start on the paragraph, so that every view has something to show.
  $('#use-sample').click();
  document.documentElement.dataset.ready = 'true';
}

main();
