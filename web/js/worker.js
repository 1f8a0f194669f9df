// The page's worker: every call into the coders runs here, so that a 100 MB
// input never stops the page from answering. It holds the current input;
// the page sends it requests ({id, op, ...}) and gets back progress messages
// ({id, type: 'progress', done, total, label}) and one answer per request
// ({id, type: 'result', ...} or {id, type: 'error', message}).
//
// A request is cancelled by ending this worker (the page starts a new one):
// nothing here needs to clean up after itself.
import { makeSample } from './samples.js';

// The package instantiates its module with a top-level await; imported
// statically it would hold this script back while messages arrive that no
// handler yet hears. So the handler is set at once and waits for it.
let rk = null;
const loading = import('./rk.js').then((m) => { rk = m; });

let input = new Uint8Array(0);

// The most symbols the chart of where the bits go traces: as the example
// script does, a longer input is charted over its first MiB.
const CHART_BYTES = 1 << 20;
// The most points one chart line keeps (the lowest and highest of each stretch).
const CHART_POINTS = 1600;

function post(msg, transfer = []) {
  self.postMessage(msg, transfer);
}

// Progress messages, at most one every 40 ms, of a request split into
// phases: phase k of n, within which done/total of its own work is done.
function progressOf(id, phases) {
  let last = 0;
  return (phase, label, done, total) => {
    const now = performance.now();
    if (now - last < 40 && done < total) return true;
    last = now;
    post({ id, type: 'progress', done: phase + (total > 0 ? done / total : 0), total: phases, label });
    return true;  // go on
  };
}

function equalBytes(a, b) {
  if (a.length !== b.length) return false;
  const n4 = a.length & ~3;
  if (a.byteOffset % 4 === 0 && b.byteOffset % 4 === 0) {
    const x = new Uint32Array(a.buffer, a.byteOffset, n4 / 4);
    const y = new Uint32Array(b.buffer, b.byteOffset, n4 / 4);
    for (let i = 0; i < x.length; i++) if (x[i] !== y[i]) return false;
  } else {
    for (let i = 0; i < n4; i++) if (a[i] !== b[i]) return false;
  }
  for (let i = n4; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

// f's result and the milliseconds one call takes: a short call is repeated
// until the repeats fill MIN_TIMED_MS, so that small inputs get a rate too.
const MIN_TIMED_MS = 40;
function timed(f) {
  let t0 = performance.now();
  const result = f();
  let ms = performance.now() - t0;
  if (ms >= MIN_TIMED_MS) return [result, ms];
  let runs = 0;
  t0 = performance.now();
  do {
    f();
    runs++;
    ms = performance.now() - t0;
  } while (ms < MIN_TIMED_MS && runs < 100000);
  return [result, ms / runs];
}

// A copy that owns its buffer, so that it can be transferred.
function own(a) {
  return a.byteOffset === 0 && a.byteLength === a.buffer.byteLength ? a : a.slice();
}

function coderList() {
  return rk.coders().map((c) => ({
    name: c.name,
    family: c.family,
    model: c.model,
    tool: c.tool,
    blockSize: c.blockSize,
    rescaleThreshold: c.rescaleThreshold,
    maxTotal: c.maxTotal,
    rescales: c.rescales,
    lengthLimit: c.lengthLimit ?? null,
    halvesEarly: c.halvesEarly,
    mayRefuse: c.mayRefuse,
    trimsTail: c.trimsTail,
  }));
}

function coderNamed(name) {
  const c = rk.coders().find((x) => x.name === name);
  if (!c) throw new Error(`no coder called ${name}`);
  return c;
}

const ops = {
  hello() {
    return { coders: coderList(), version: rk.version ?? null };
  },

  async load(msg) {
    if (msg.sample) input = makeSample(msg.sample);
    else if (msg.file) input = new Uint8Array(await msg.file.arrayBuffer());
    else input = msg.bytes;
    return { size: input.length };
  },

  slice(msg) {
    const start = Math.max(0, Math.min(msg.start, input.length));
    const end = Math.max(start, Math.min(msg.end, input.length));
    return { start, bytes: input.slice(start, end) };
  },

  // Each method's ideal code length of the input and the bits its model
  // spends besides (a static model's tables), by name.
  ideals(msg, id) {
    const list = rk.coders();
    const progress = progressOf(id, list.length);
    const out = {};
    list.forEach((c, i) => {
      const ideal = idealOf(c, (done, total) => progress(i, `${c.name}: the ideal length`, done, total));
      out[c.name] = { ideal, side: rk.sideBits(c, input) };
    });
    return out;
  },

  // Every method on the whole input, both ways: sizes, ideal length and side
  // bits (unless msg.ideals is false: the page has another worker work them
  // out meanwhile), times, the round trip's check and the streams themselves.
  compare(msg, id) {
    const list = rk.coders();
    const progress = progressOf(id, list.length * 2);
    const rows = [];
    const transfer = [];
    list.forEach((c, i) => {
      progress(2 * i, `${c.name}: encoding`, 0, 1);
      const ideal = msg.ideals === false ? null : idealOf(c);
      const side = msg.ideals === false ? null : rk.sideBits(c, input);
      const [stream, encodeMs] = timed(() => rk.encode(c, input, {
        onProgress: (done, total) => progress(2 * i, `${c.name}: encoding`, done, total),
      }));
      progress(2 * i + 1, `${c.name}: decoding`, 0, 1);
      const [back, decodeMs] = timed(() => rk.decode(c, stream, {
        onProgress: (done, total) => progress(2 * i + 1, `${c.name}: decoding`, done, total),
      }));
      const s = own(stream);
      const row = { name: c.name, size: s.length, ideal, side, encodeMs, decodeMs, same: equalBytes(back, input) };
      // Each coder's figures as soon as it is done; the streams come with the answer.
      post({ id, type: 'progress', done: 2 * i + 2, total: list.length * 2, label: `${c.name}: done`, row });
      rows.push({ ...row, stream: s });
      transfer.push(s.buffer);
    });
    post({ id, type: 'progress', done: list.length * 2, total: list.length * 2, label: 'done' });
    return [{ rows, bytes: input.length }, transfer];
  },

  // Each interval coder's bits above the ideal, symbol by symbol, over the
  // first CHART_BYTES of the input, thinned to an envelope. The other
  // families have no trace yet.
  bits(msg, id) {
    const part = input.subarray(0, Math.min(input.length, CHART_BYTES));
    const list = rk.coders().filter((c) => c.family === 'interval');
    const progress = progressOf(id, list.length);
    const lines = [];
    const transfer = [];
    list.forEach((c, i) => {
      progress(i, `${c.name}: tracing`, 0, 1);
      const t = rk.trace(c, part);
      const ideal = t.columns.ideal_bits;
      const spent = t.columns.spent_bits;
      const over = new Float64Array(ideal.length);
      let sum = 0;
      for (let k = 0; k < ideal.length; k++) {
        sum += ideal[k];
        over[k] = spent[k] - sum;
      }
      const { x, y } = envelope(over, CHART_POINTS);
      let worst = 0;
      for (let k = 0; k < over.length; k++) worst = Math.max(worst, Math.abs(over[k]));
      lines.push({ name: c.name, x, y, symbols: over.length, streamBytes: t.streamBytes, ideal: sum,
        final: t.streamBytes * 8 - sum, worst });
      transfer.push(x.buffer, y.buffer);
    });
    return [{ lines, bytes: part.length, of: input.length }, transfer];
  },

  // The rows of one coder's run for positions [start, start + count), with
  // the model's counts before the first of them and the input around them.
  trace(msg) {
    const c = coderNamed(msg.coder);
    const start = Math.max(0, Math.min(msg.start, input.length));
    const t = rk.trace(c, input, { start, count: msg.count });
    const cols = {};
    const transfer = [];
    for (const [k, v] of Object.entries(t.columns)) {
      const a = own(v);
      cols[k] = a;
      transfer.push(a.buffer);
    }
    const counts = modelBefore(start, c.rescaleThreshold);
    const moved = own(t.moved);
    transfer.push(moved.buffer);
    return [{
      coder: c.name,
      unit: t.unit,
      windowBits: t.windowBits,
      registers: t.registers,
      startRegisters: t.start,
      flushRegisters: t.flush,
      streamBytes: t.streamBytes,
      flushUnits: t.flushUnits,
      moved,
      first: start,
      size: input.length,
      columns: cols,
      counts,
      rescaleThreshold: c.rescaleThreshold,
      halvesEarly: c.halvesEarly,
    }, transfer];
  },

  // A stream decoded with a chosen coder, up to a limit: the output, or why
  // there is none (with what came out before).
  decode(msg, id) {
    const c = coderNamed(msg.coder);
    const progress = progressOf(id, 1);
    const limit = msg.maxOutput;
    try {
      const out = own(rk.decode(c, msg.stream, {
        maxOutput: limit,
        onProgress: (done, total) => progress(0, `${c.name}: decoding`, done, total),
      }));
      return [{ status: 'done', output: out }, [out.buffer]];
    } catch (e) {
      const partial = e.partial ? own(e.partial) : null;
      const kind = e instanceof rk.OutputLimitError ? 'limit' : e instanceof rk.StreamError ? 'refused' : null;
      if (!kind) throw e;
      return [{ status: kind, message: e.message, output: partial }, partial ? [partial.buffer] : []];
    }
  },
};

// Coders whose model never halves within the input hand it the same
// counts, so they share one ideal length: worked out once (a pass as long as
// an encoding) for each input.
let unhalved = { of: null, bits: 0 };
function idealOf(c, onProgress) {
  const never = !c.rescales && !c.halvesEarly && c.lengthLimit != null && input.length <= c.lengthLimit;
  if (never && unhalved.of === input) return unhalved.bits;
  const bits = rk.idealBits(c, input, onProgress ? { onProgress } : undefined);
  if (never) unhalved = { of: input, bits };
  return bits;
}

// The model's 257 counters before position `start`, replayed from the
// input: every counter starts at 1, a coded byte adds 1 to its own, and the
// counters are halved (x -> floor(x / 2) + 1) whenever the total passes the
// coder's threshold. A coder that halves early at its own request (rcfloat)
// may have done so before `start` too; the page checks the first row's
// counts against these and says so when they differ.
function modelBefore(start, threshold) {
  const freq = new Uint32Array(257).fill(1);
  let total = 257;
  const wraps = threshold >= 0xffffffff;
  for (let i = 0; i < start; i++) {
    freq[input[i]]++;
    total++;
    if (wraps ? total > 0xffffffff : total > threshold) {
      total = 0;
      for (let s = 0; s < 257; s++) {
        freq[s] = (freq[s] >>> 1) + 1;
        total += freq[s];
      }
    }
  }
  return freq;
}

// x (1-based symbol counts) and y thinned to about maxPoints: the lowest and
// highest point of each stretch in their order, so that no spike is lost.
function envelope(y, maxPoints) {
  const n = y.length;
  if (n <= maxPoints) {
    const x = new Float64Array(n);
    for (let i = 0; i < n; i++) x[i] = i + 1;
    return { x, y: Float64Array.from(y) };
  }
  const stretches = maxPoints >> 1;
  const xs = [0];
  for (let s = 0; s < stretches; s++) {
    const a = Math.floor((s * n) / stretches);
    const b = Math.floor(((s + 1) * n) / stretches);
    let lo = a, hi = a;
    for (let i = a; i < b; i++) {
      if (y[i] < y[lo]) lo = i;
      if (y[i] > y[hi]) hi = i;
    }
    if (lo === hi) xs.push(lo);
    else xs.push(Math.min(lo, hi), Math.max(lo, hi));
  }
  xs.push(n - 1);
  const x = new Float64Array(xs.length);
  const out = new Float64Array(xs.length);
  for (let i = 0; i < xs.length; i++) {
    x[i] = xs[i] + 1;
    out[i] = y[xs[i]];
  }
  return { x, y: out };
}

// One request at a time, in the order they came (reading a file awaits).
let queue = Promise.resolve();
self.onmessage = (e) => {
  queue = queue.then(() => handle(e));
};

async function handle(e) {
  const { id, op } = e.data;
  try {
    await loading;
    if (!ops[op]) throw new Error(`no such request: ${op}`);
    const r = await ops[op](e.data, id);
    const [value, transfer] = Array.isArray(r) ? r : [r, []];
    post({ id, type: 'result', value }, transfer);
  } catch (err) {
    post({ id, type: 'error', message: String(err && err.message ? err.message : err) });
  }
}
