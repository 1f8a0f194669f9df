// rangekit for JavaScript: the methods of the rangekit library, compiled to
// WebAssembly: the six of the rangekit tools (the adaptive order-0 model
// with an interval coder), with the tools' streams byte for byte, and the
// static ones (an order-0 table per block with rANS), with the library's.
// Importing this module is the whole set-up: it instantiates rangekit.wasm
// (beside it) with a top-level await, in node 18+ and in browsers alike.
//
//   import { encode, decode } from 'rangekit';
//   const packed = encode('rc32', bytes);        // Uint8Array in, Uint8Array out
//   const back = decode('rc32', packed, { maxOutput: 1 << 30 });
//
// The types, with every option and error, are in index.d.ts.

const wasmUrl = new URL('./rangekit.wasm', import.meta.url);

// What rk_progress calls, set for the length of one whole-buffer call.
let progressHook = null;
let progressThrew = null;

const imports = {
  env: {
    // Every PROGRESS_STEP bytes of a call given onProgress; 0 stops the run.
    rk_progress(done, total) {
      try {
        return progressHook(done, total) === false ? 0 : 1;
      } catch (e) {
        progressThrew = { error: e };
        return 0;
      }
    },
    emscripten_notify_memory_growth() {},
  },
  wasi_snapshot_preview1: {
    // Reached only by abort(): an allocation failed, no memory being left.
    proc_exit() {
      throw new RangeError(
        'rangekit: out of WebAssembly memory (at most 4 GiB, input and output together); ' +
          'a stream may decode to far more than its length: give decode a maxOutput',
      );
    },
  },
};

async function instantiate() {
  if (wasmUrl.protocol === 'file:') {
    const { readFile } = await import('node:fs/promises');
    return (await WebAssembly.instantiate(await readFile(wasmUrl), imports)).instance;
  }
  if (WebAssembly.instantiateStreaming) {
    try {
      return (await WebAssembly.instantiateStreaming(fetch(wasmUrl), imports)).instance;
    } catch (e) {
      // A server that gives .wasm another type than application/wasm, or
      // no module at all: ask again for the bytes, which says which.
      if (!(e instanceof TypeError)) throw e;
    }
  }
  const r = await fetch(wasmUrl);
  if (!r.ok) throw new Error(`rangekit: cannot load ${wasmUrl}: ${r.status} ${r.statusText}`);
  return (await WebAssembly.instantiate(await r.arrayBuffer(), imports)).instance;
}

const wasm = (await instantiate()).exports;
wasm._initialize();

// --- Errors ------------------------------------------------------------------

/** The bytes are no stream of this coder: no encoder of it can have written them. */
export class StreamError extends Error {
  constructor(message, coder, trace) {
    super(message);
    this.name = 'StreamError';
    this.coder = coder;
    if (trace !== undefined) this.trace = trace;
  }
}

/** Decoding would write more than maxOutput bytes; partial holds the first maxOutput. */
export class OutputLimitError extends Error {
  constructor(message, partial, limit) {
    super(message);
    this.name = 'OutputLimitError';
    this.partial = partial;
    this.limit = limit;
  }
}

/** A symbol the coder cannot split (Encoder, Decoder); fault names the bound. */
export class SymbolError extends RangeError {
  constructor(message, fault, index) {
    super(message);
    this.name = 'SymbolError';
    this.fault = fault;
    if (index !== undefined) this.index = index;
  }
}

/** A .rk file that cannot be read: `fault` names what is wrong ('frame_check', 'truncated', ...). */
export class FileError extends Error {
  constructor(message, fault) {
    super(message);
    this.name = 'FileError';
    this.fault = fault;
  }
}

/** An onProgress callback returned false. */
export class CancelledError extends Error {
  constructor(message) {
    super(message);
    this.name = 'CancelledError';
  }
}

// --- The coders --------------------------------------------------------------

const decoder = new TextDecoder();

function memory() {
  return new Uint8Array(wasm.memory.buffer);
}

function text(p, n) {
  return decoder.decode(memory().subarray(p >>> 0, (p >>> 0) + n));
}

const coderList = Object.freeze(
  Array.from({ length: wasm.rk_coder_count() }, (_, i) => {
    const traits = wasm.rk_coder_traits(i);
    const limit = wasm.rk_coder_length_limit(i);
    const threshold = wasm.rk_coder_threshold(i) >>> 0;
    return Object.freeze({
      name: text(wasm.rk_coder_name(i), wasm.rk_coder_name_size(i)),
      id: wasm.rk_coder_id(i),
      family: text(wasm.rk_coder_family(i), wasm.rk_coder_family_size(i)),
      model: text(wasm.rk_coder_model(i), wasm.rk_coder_model_size(i)),
      tool: (traits & 16) !== 0,
      blockSize: wasm.rk_coder_block_size(i) >>> 0,
      rescaleThreshold: threshold,
      maxTotal: threshold,
      rescales: (traits & 1) !== 0,
      lengthLimit: limit < 0 ? null : limit,
      halvesEarly: (traits & 2) !== 0,
      mayRefuse: (traits & 4) !== 0,
      trimsTail: (traits & 8) !== 0,
    });
  }),
);
const coderIndex = new Map(coderList.map((c, i) => [c.name, i]));

/** The project's version (CMake's project()), which the module was built from. */
export const version = decoder.decode(
  memory().subarray(wasm.rk_version() >>> 0, (wasm.rk_version() >>> 0) + wasm.rk_version_size()),
);

/** Every method of the suite: the tools' in their order, then the static ones. */
export function coders() {
  return coderList;
}

function indexOf(coder) {
  let name = coder;
  if (typeof coder !== 'string') {
    if (coder === null || typeof coder !== 'object' || typeof coder.name !== 'string')
      throw new TypeError("coder must be a coder's name (a string such as 'rc32') or an entry of coders()");
    name = coder.name;
  }
  const i = coderIndex.get(name);
  if (i === undefined)
    throw new RangeError(`unknown coder '${name}'; the coders are ${coderList.map((c) => c.name).join(', ')}`);
  return i;
}

// The index of an interval coder, for what runs its record (Encoder,
// Decoder, trace): another method is a TypeError naming it and the family.
function intervalIndexOf(coder, what) {
  const i = indexOf(coder);
  const c = coderList[i];
  if (c.family !== 'interval') {
    const served = coderList.filter((x) => x.family === 'interval').map((x) => x.name).join(', ');
    throw new TypeError(`${what} needs a coder of the interval family (${served}); ${c.name} is a ${c.model} model with a ${c.family} coder`);
  }
  return i;
}

function bytesOf(x, what) {
  if (x instanceof Uint8Array) return x;
  if (x instanceof ArrayBuffer || (typeof SharedArrayBuffer !== 'undefined' && x instanceof SharedArrayBuffer))
    return new Uint8Array(x);
  if (ArrayBuffer.isView(x)) return new Uint8Array(x.buffer, x.byteOffset, x.byteLength);
  if (typeof x === 'string')
    throw new TypeError(`${what} must be bytes (a Uint8Array), got a string: encode it first (new TextEncoder().encode(s))`);
  throw new TypeError(`${what} must be a Uint8Array (or another ArrayBufferView, or an ArrayBuffer), got ${describe(x)}`);
}

function describe(x) {
  if (x === null) return 'null';
  if (typeof x === 'object') return x.constructor ? `a ${x.constructor.name}` : 'an object';
  return `a ${typeof x}`;
}

// Copies bytes into the module's memory; the pointer is the caller's to free.
function copyIn(bytes) {
  if (bytes.length > 0xffffffff) throw new RangeError('rangekit: an input of 4 GiB or more does not fit WebAssembly memory');
  const p = wasm.rk_alloc(bytes.length) >>> 0;
  if (p === 0) throw new RangeError(`rangekit: no memory for ${bytes.length} bytes`);
  memory().set(bytes, p);
  return p;
}

// The result buffer's bytes, copied out, and the buffer given back.
function takeResult() {
  const p = wasm.rk_result_data() >>> 0;
  const n = wasm.rk_result_size() >>> 0;
  const out = memory().slice(p, p + n);
  wasm.rk_result_release();
  return out;
}

// Runs module code that may run out of memory: if it stops (abort), its
// stack is set back and its result buffer given back, so that the module
// goes on serving.
function guarded(call) {
  const stack = wasm.stackSave();
  try {
    return call();
  } catch (e) {
    wasm.stackRestore(stack);
    wasm.rk_result_release();
    throw e;
  }
}

// Runs one whole-buffer call with bytes in the module's memory.
function withInput(bytes, onProgress, call) {
  if (onProgress !== undefined && typeof onProgress !== 'function')
    throw new TypeError('onProgress must be a function (done, total) => boolean | void');
  const p = copyIn(bytes);
  progressHook = onProgress ?? null;
  progressThrew = null;
  try {
    return guarded(() => call(p, bytes.length, onProgress ? 1 : 0));
  } finally {
    progressHook = null;
    wasm.rk_free(p);
    if (progressThrew) {
      wasm.rk_result_release();
      const { error } = progressThrew;
      progressThrew = null;
      // eslint-disable-next-line no-unsafe-finally
      throw error;
    }
  }
}

// maxOutput as the module takes it: -1 for none.
function limitOf(maxOutput) {
  if (maxOutput === undefined || maxOutput === null) return -1;
  if (typeof maxOutput !== 'number' || !Number.isSafeInteger(maxOutput) || maxOutput < 0)
    throw new RangeError(`maxOutput must be a whole number of bytes, at least 0 (or undefined for no limit), got ${String(maxOutput)}`);
  return maxOutput;
}

const CANCELLED = 100;

function cancelled(coder, way) {
  wasm.rk_result_release();
  return new CancelledError(`${way} with ${coder} cancelled by onProgress`);
}

function optionsOf(options) {
  if (options === undefined || options === null) return {};
  if (typeof options !== 'object') throw new TypeError(`options must be an object, got ${describe(options)}`);
  return options;
}

/** The stream of `data` under the method `coder`: for a tool's method, the stream the tool writes. */
export function encode(coder, data, options) {
  const i = indexOf(coder);
  const bytes = bytesOf(data, 'data');
  const { onProgress } = optionsOf(options);
  const r = withInput(bytes, onProgress, (p, n, progress) => wasm.rk_encode(i, p, n, progress));
  if (r === CANCELLED) throw cancelled(coderList[i].name, 'encoding');
  return takeResult();
}

/**
 * The bytes `stream` decodes to. Throws StreamError where no encoder of
 * `coder` can have written it, OutputLimitError (with the output up to the
 * limit) where it decodes to more than maxOutput bytes.
 */
export function decode(coder, stream, options) {
  const i = indexOf(coder);
  const bytes = bytesOf(stream, 'stream');
  const { maxOutput, onProgress } = optionsOf(options);
  const limit = limitOf(maxOutput);
  const r = withInput(bytes, onProgress, (p, n, progress) => wasm.rk_decode(i, p, n, limit, progress));
  const name = coderList[i].name;
  if (r === CANCELLED) throw cancelled(name, 'decoding');
  const out = takeResult();
  if (r === 1) throw new StreamError(`not a stream of ${name}: no ${name} encoder can have written it`, name);
  if (r === 2) throw new OutputLimitError(`the stream decodes to more than maxOutput = ${limit} bytes`, out, limit);
  return out;
}

/**
 * The ideal code length of `data` in bits under the method's own model: the
 * adaptive model's sum of log2(total / freq) over every symbol it hands the
 * coder, the end-of-stream symbol included; a static model's, each block's
 * bytes under the block's table.
 */
export function idealBits(coder, data, options) {
  const i = indexOf(coder);
  const bytes = bytesOf(data, 'data');
  const { onProgress } = optionsOf(options);
  const bits = withInput(bytes, onProgress, (p, n, progress) => wasm.rk_ideal_bits(i, p, n, progress));
  if (Number.isNaN(bits)) throw cancelled(coderList[i].name, 'the ideal code length');
  return bits;
}

/**
 * The bits the method's stream of `data` spends describing its model: a
 * static model's tables, block lengths and end; 0 for the adaptive model,
 * which the decoder rebuilds from the symbols.
 */
export function sideBits(coder, data, options) {
  const i = indexOf(coder);
  const bytes = bytesOf(data, 'data');
  const { onProgress } = optionsOf(options);
  const bits = withInput(bytes, onProgress, (p, n, progress) => wasm.rk_side_bits(i, p, n, progress));
  if (Number.isNaN(bits)) throw cancelled(coderList[i].name, 'the side bits');
  return bits;
}

// --- Traces ------------------------------------------------------------------

const COLUMN_TYPES = {
  bool: Uint8Array,
  u32: Uint32Array,
  i32: Int32Array,
  f64: Float64Array,
  u64: BigUint64Array,
  i64: BigInt64Array,
};

// A register's value from the trace's JSON: integers come as strings of
// digits, exactly, and become BigInts.
function registerValue(v) {
  if (typeof v !== 'string') return v;
  return v === 'NaN' || v.endsWith('Infinity') ? Number(v) : BigInt(v);
}

function registersOf(o) {
  if (o === null) return null;
  return Object.freeze(Object.fromEntries(Object.entries(o).map(([k, v]) => [k, registerValue(v)])));
}

/** A coder's work, one row per symbol, as typed-array columns (see index.d.ts). */
export class Trace {
  constructor(meta, columns, moved) {
    this.coder = meta.coder;
    this.decoding = meta.decoding;
    this.unit = meta.unit;
    this.windowBits = meta.windowBits;
    this.registers = Object.freeze(meta.registers);
    this.columns = Object.freeze(columns);
    this.start = registersOf(meta.start);
    this.startUnits = meta.startUnits;
    this.flush = registersOf(meta.flush);
    this.flushUnits = meta.flushUnits;
    this.moved = moved;
    this.streamBytes = meta.streamBytes;
  }

  /** The number of symbol rows. */
  get length() {
    return this.columns.pos.length;
  }

  /** One column by name; a RangeError names the columns there are. */
  column(name) {
    const c = this.columns[name];
    if (c === undefined) throw new RangeError(`no column '${name}'; the columns are ${Object.keys(this.columns).join(', ')}`);
    return c;
  }
}

function wholeOption(x, what, fallback) {
  if (x === undefined || x === null) return fallback;
  if (typeof x !== 'number' || !Number.isSafeInteger(x) || x < 0)
    throw new RangeError(`${what} must be a whole number, at least 0, got ${String(x)}`);
  return x;
}

/**
 * Runs the tool's own driver, model and coder over `data` (with decode:
 * true, a stream) and returns its rows as rctrace prints them. Only the
 * symbols at positions [start, start + count) are kept; with a count the run
 * also stops there. An interval coder's only: another method is a TypeError.
 */
export function trace(coder, data, options) {
  const i = intervalIndexOf(coder, 'trace');
  const opts = optionsOf(options);
  const decoding = opts.decode === true;
  if (opts.decode !== undefined && typeof opts.decode !== 'boolean') throw new TypeError('decode must be a boolean');
  const bytes = bytesOf(data, decoding ? 'stream' : 'data');
  const start = wholeOption(opts.start, 'start', 0);
  const count = wholeOption(opts.count, 'count', -1);
  const p = copyIn(bytes);
  let h;
  try {
    h = guarded(() => wasm.rk_trace(i, p, bytes.length, decoding ? 1 : 0, start, count)) >>> 0;
  } finally {
    wasm.rk_free(p);
  }
  if (h === 0) throw new Error(`rangekit: ${coderList[i].name} cannot be traced`);
  let meta, moved;
  const columns = {};
  try {
    const m = wasm.rk_trace_meta(h) >>> 0;
    meta = JSON.parse(decoder.decode(memory().subarray(m, m + wasm.rk_trace_meta_size(h))));
    meta.columns.forEach(([name, type], k) => {
      const c = wasm.rk_trace_column(h, k) >>> 0;
      columns[name] = new COLUMN_TYPES[type](wasm.memory.buffer.slice(c, c + (wasm.rk_trace_column_size(h, k) >>> 0)));
    });
    const u = wasm.rk_trace_moved(h) >>> 0;
    moved = memory().slice(u, u + (wasm.rk_trace_moved_size(h) >>> 0));
  } finally {
    wasm.rk_trace_delete(h);
  }
  const t = new Trace(meta, columns, moved);
  if (meta.exitCode === 6)
    throw new StreamError(`not a stream of ${t.coder}: the target left the model at symbol ${t.length}`, t.coder, t);
  if (meta.exitCode !== 0) throw new Error(`rangekit: the traced run of ${t.coder} ended with exit code ${meta.exitCode}`);
  return t;
}

// --- .rk files ----------------------------------------------------------------

function fileFault(f) {
  return text(wasm.rk_file_fault_name(f), wasm.rk_file_fault_name_size(f));
}

function fileMessage() {
  return text(wasm.rk_file_message(), wasm.rk_file_message_size());
}

/** The largest block size a .rk file may have, and the one compress takes by default. */
export const fileLimits = Object.freeze({
  defaultBlockSize: wasm.rk_file_default_block_size() >>> 0,
  maxBlockSize: wasm.rk_file_max_block_size(),
});

/**
 * A .rk file of `data`: the method's streams of each block of blockSize bytes
 * (default fileLimits.defaultBlockSize) in the checked container that the
 * rangekit command writes and reads.
 */
export function compress(coder, data, options) {
  const i = indexOf(coder);
  const bytes = bytesOf(data, 'data');
  const { blockSize } = optionsOf(options);
  let size = -1;
  if (blockSize !== undefined && blockSize !== null) {
    if (typeof blockSize !== 'number' || !Number.isSafeInteger(blockSize) || blockSize < 1 || blockSize > fileLimits.maxBlockSize)
      throw new RangeError(`blockSize must be a whole number of bytes from 1 to ${fileLimits.maxBlockSize}, got ${String(blockSize)}`);
    size = blockSize;
  }
  const f = withInput(bytes, undefined, (p, n) => wasm.rk_compress(i, p, n, size));
  if (f !== 0) {
    wasm.rk_result_release();
    throw new RangeError(fileMessage());
  }
  return takeResult();
}

/**
 * The content of a .rk file (its coder is in the file). Throws FileError
 * naming the fault where the file is damaged, truncated or no .rk file, or
 * where it declares more than maxOutput bytes (fault 'output_limit', found
 * before any of it is decoded).
 */
export function decompress(file, options) {
  const bytes = bytesOf(file, 'file');
  const { maxOutput } = optionsOf(options);
  const limit = limitOf(maxOutput);
  const f = withInput(bytes, undefined, (p, n) => wasm.rk_decompress(p, n, limit));
  if (f !== 0) {
    wasm.rk_result_release();
    throw new FileError(fileMessage(), fileFault(f));
  }
  return takeResult();
}

// --- A caller's own model ------------------------------------------------------

const FAULTS = [
  'none',
  'freq_zero',
  'past_total',
  'total_zero',
  'total_above_limit',
  'empty_width',
  'no_target',
  'other_total',
  'target_outside',
  'bad_stream',
  'finished',
];

function count(x, what) {
  if (typeof x !== 'number' || !Number.isInteger(x) || x < 0 || x > 0xffffffff)
    throw new RangeError(`${what} must be a whole number in [0, 2**32 - 1], got ${String(x)}`);
  return x;
}

function faultText(f, cum, freq, total, info) {
  switch (FAULTS[f]) {
    case 'freq_zero':
      return 'freq must be at least 1, got 0';
    case 'past_total':
      return `cum + freq must not exceed total: ${cum} + ${freq} > ${total}`;
    case 'total_zero':
      return 'total must be at least 1, got 0';
    case 'total_above_limit':
      return `total must not exceed ${info.maxTotal} for ${info.name}, got ${total}`;
    case 'empty_width':
      return `${info.name} cannot split [${cum}, ${cum + freq}) of ${total} at its present width: rounding leaves that sub-interval empty (the range is too close to the total)`;
    case 'finished':
      return 'the encoder is finished: make a new one for another stream';
    default:
      return FAULTS[f];
  }
}

// Frees what a coder object holds in the module once it is garbage, unless
// free() did so already.
const encoders = new FinalizationRegistry((h) => wasm.rk_encoder_delete(h));
const decoders = new FinalizationRegistry((h) => wasm.rk_decoder_delete(h));

// The handle and the coder of an Encoder or Decoder, for the two classes'
// own methods (symbol keys, so not part of what a user sees).
const HANDLE = Symbol('handle');
const INFO = Symbol('info');

/** What an Encoder and a Decoder share: their coder, and the module's object that free() gives back. */
class CoderObject {
  #h;
  #info;
  #registry;
  #remove;
  #what;

  constructor(info, h, registry, remove, what) {
    this.#info = info;
    this.#h = h;
    this.#registry = registry;
    this.#remove = remove;
    this.#what = what;
    registry.register(this, h, this);
  }

  [HANDLE]() {
    if (this.#h === 0) throw new Error(`the ${this.#what} has been freed`);
    return this.#h;
  }

  get [INFO]() {
    return this.#info;
  }

  /** The coder's name. */
  get coder() {
    return this.#info.name;
  }

  /** The largest total the coder splits. */
  get maxTotal() {
    return this.#info.maxTotal;
  }

  /** Gives back the module's memory now rather than when the object is garbage; later calls throw. */
  free() {
    if (this.#h === 0) return;
    this.#registry.unregister(this);
    this.#remove(this.#h);
    this.#h = 0;
  }
}

if (typeof Symbol.dispose === 'symbol') CoderObject.prototype[Symbol.dispose] = CoderObject.prototype.free;

function countsIn(xs, what) {
  if (xs instanceof Uint32Array) return xs;
  if (xs === null || typeof xs !== 'object' || typeof xs.length !== 'number')
    throw new TypeError(`${what} must be a Uint32Array or an array of whole numbers, got ${describe(xs)}`);
  const out = new Uint32Array(xs.length);
  for (let i = 0; i < xs.length; i++) out[i] = count(xs[i], `${what}[${i}]`);
  return out;
}

/** Codes the symbols of your own model with an interval coder of the suite. */
export class Encoder extends CoderObject {
  constructor(coder) {
    const i = intervalIndexOf(coder, 'Encoder');
    super(coderList[i], wasm.rk_encoder_new(i) >>> 0, encoders, wasm.rk_encoder_delete, 'encoder');
  }

  #refuse(f, cum, freq, total, where = '') {
    if (f === 0) return;
    throw new SymbolError(where + faultText(f, cum, freq, total, this[INFO]), FAULTS[f]);
  }

  /** Codes the symbol [cum, cum + freq) of total; SymbolError names a bound it breaks, and codes nothing. */
  encode(cum, freq, total) {
    const h = this[HANDLE]();
    count(cum, 'cum');
    count(freq, 'freq');
    count(total, 'total');
    this.#refuse(guarded(() => wasm.rk_encoder_encode(h, cum, freq, total)), cum, freq, total);
  }

  /** Whether encode would take this symbol now (rcfloat's width depends on the coder's state). */
  canEncode(cum, freq, total) {
    const h = this[HANDLE]();
    for (const x of [cum, freq, total]) if (typeof x !== 'number' || !Number.isInteger(x) || x < 0 || x > 0xffffffff) return false;
    return wasm.rk_encoder_check(h, cum, freq, total) === 0;
  }

  /** Codes a sequence of symbols from three arrays of one length: all of them, or on a refusal none. */
  encodeMany(cums, freqs, totals) {
    const h = this[HANDLE]();
    const c = countsIn(cums, 'cums'), f = countsIn(freqs, 'freqs'), t = countsIn(totals, 'totals');
    if (c.length !== f.length || c.length !== t.length)
      throw new RangeError(`cums, freqs and totals must have one length, got ${c.length}, ${f.length} and ${t.length}`);
    const n = c.length;
    const p = wasm.rk_alloc(n * 12) >>> 0;
    if (p === 0) throw new RangeError(`rangekit: no memory for ${n} symbols`);
    let r;
    try {
      const words = new Uint32Array(wasm.memory.buffer, p, n * 3);
      words.set(c, 0);
      words.set(f, n);
      words.set(t, 2 * n);
      r = guarded(() => wasm.rk_encoder_encode_many(h, p, p + 4 * n, p + 8 * n, n));
    } finally {
      wasm.rk_free(p);
    }
    if (r === 0) return;
    if (FAULTS[r] === 'finished') this.#refuse(r, 0, 0, 0);
    const i = wasm.rk_last_index();
    throw new SymbolError(
      `symbol ${i} (none of the call's symbols was coded): ${faultText(r, c[i], f[i], t[i], this[INFO])}`,
      FAULTS[r],
      i,
    );
  }

  /** Flushes the coder and returns the stream; the encoder codes nothing after it. */
  finish() {
    const h = this[HANDLE]();
    if (wasm.rk_encoder_finish(h) !== 0)
      throw new SymbolError('the encoder is finished: its stream was already handed over', 'finished');
    return takeResult();
  }

  /** Whether finish() has handed the stream over. */
  get finished() {
    return wasm.rk_encoder_finished(this[HANDLE]()) !== 0;
  }

  /** Bytes of the stream written so far (the coder holds some back until no carry can reach them). */
  get bytesWritten() {
    return wasm.rk_encoder_bytes_written(this[HANDLE]());
  }

}

/** Decodes a stream made by an Encoder of the same coder and model. */
export class Decoder extends CoderObject {
  #lastTotal = 0;
  #lastTarget = 0;

  constructor(coder, stream) {
    const i = intervalIndexOf(coder, 'Decoder');
    const bytes = bytesOf(stream, 'stream');
    const p = copyIn(bytes);
    let h;
    try {
      h = guarded(() => wasm.rk_decoder_new(i, p, bytes.length)) >>> 0;
    } finally {
      wasm.rk_free(p);
    }
    super(coderList[i], h, decoders, wasm.rk_decoder_delete, 'decoder');
  }

  /** The target count t in [0, total) for the model's total; StreamError where no encoder wrote this stream. */
  target(total) {
    const h = this[HANDLE]();
    count(total, 'total');
    const f = wasm.rk_decoder_target(h, total);
    const name = this[INFO].name;
    if (FAULTS[f] === 'bad_stream') throw new StreamError(`not a stream of ${name}: no ${name} encoder can have written it`, name);
    if (f !== 0) throw new SymbolError(faultText(f, 0, 0, total, this[INFO]), FAULTS[f]);
    this.#lastTotal = total;
    this.#lastTarget = wasm.rk_last_target() >>> 0;
    return this.#lastTarget;
  }

  /** Narrows to the symbol [cum, cum + freq) that holds the last target, of the same total. */
  consume(cum, freq, total) {
    const h = this[HANDLE]();
    count(cum, 'cum');
    count(freq, 'freq');
    count(total, 'total');
    const f = wasm.rk_decoder_consume(h, cum, freq, total);
    if (f === 0) return;
    let message;
    switch (FAULTS[f]) {
      case 'no_target':
        message = 'consume needs a target first: call target(total), then consume the symbol found';
        break;
      case 'other_total':
        message = `consume must take the total the target was found for: ${this.#lastTotal}, got ${total}`;
        break;
      case 'target_outside':
        message = `the target ${this.#lastTarget} does not lie in [cum, cum + freq) = [${cum}, ${cum + freq})`;
        break;
      default:
        message = faultText(f, cum, freq, total, this[INFO]);
    }
    throw new SymbolError(message, FAULTS[f]);
  }

  /** Bytes of the stream taken in so far (past its end the coder reads 0xFF). */
  get bytesRead() {
    return wasm.rk_decoder_bytes_read(this[HANDLE]());
  }
}

