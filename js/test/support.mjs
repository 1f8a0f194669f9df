// What the tests share: the package under test, the methods by trait, the
// native tools to compare with, and inputs.
//
// RANGEKIT_JS_DIR names the built package (CTest: <build>/js; default
// ../dist, what npm run build makes); RANGEKIT_BIN_DIR the native tools and
// rctrace, RANGEKIT_METHOD_TOOL rkmethod (tests/method_stream.cpp: any
// method's native stream, for those without a tool), RANGEKIT_RCBENCH
// rcbench, RANGEKIT_CODER_TRAITS the program that prints the library's
// methods and traits (CTest sets them all; by default those of build/ at
// the top of the tree, where there are). Tests that need the native
// programs skip, saying so, where there are none.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const sourceDir = process.env.RANGEKIT_SOURCE_DIR ?? resolve(here, '..', '..');
export const jsDir = resolve(process.env.RANGEKIT_JS_DIR ?? join(here, '..', 'dist'));
export const rk = await import(pathToFileURL(join(jsDir, 'index.js')).href);
const built = join(sourceDir, 'build');
export const binDir = process.env.RANGEKIT_BIN_DIR ?? (existsSync(join(built, 'rctrace')) ? built : null);
export const rcbench = process.env.RANGEKIT_RCBENCH ?? (existsSync(join(built, 'bench', 'rcbench')) ? join(built, 'bench', 'rcbench') : null);
export const coderTraits =
  process.env.RANGEKIT_CODER_TRAITS ?? (existsSync(join(built, 'tests', 'coder_traits')) ? join(built, 'tests', 'coder_traits') : null);
export const methodTool = process.env.RANGEKIT_METHOD_TOOL ?? (existsSync(join(built, 'tests', 'rkmethod')) ? join(built, 'tests', 'rkmethod') : null);
/** Every method; those a native tool writes too; the interval family (Encoder, Decoder, trace); the static models'. */
export const CODERS = rk.coders().map((c) => c.name);
export const TOOLS = rk.coders().filter((c) => c.tool).map((c) => c.name);
export const INTERVAL = rk.coders().filter((c) => c.family === 'interval').map((c) => c.name);
export const STATIC = rk.coders().filter((c) => c.blockSize > 0).map((c) => c.name);
export const INFO = Object.fromEntries(rk.coders().map((c) => [c.name, c]));

/** Why a test that needs the native tools cannot run, or false. */
export const noTools = !binDir
  ? `no native tools to compare with: RANGEKIT_BIN_DIR is not set and ${built} has none`
  : !methodTool
    ? `no native rkmethod to compare the methods without a tool with: RANGEKIT_METHOD_TOOL is not set and ${built}/tests has none`
    : false;

// A directory for the test's files, removed at exit.
let scratch = null;
export function tmp(name) {
  if (!scratch) {
    scratch = mkdtempSync(join(tmpdir(), 'rangekit-js-'));
    process.on('exit', () => rmSync(scratch, { recursive: true, force: true }));
  }
  return join(scratch, name);
}

/** Runs a native tool (or rctrace) of the build; its exit code and standard output. */
export function tool(name, args, options = {}) {
  const r = spawnSync(join(binDir, name), args, { maxBuffer: 1 << 30, timeout: 120000, ...options });
  if (r.error) throw r.error;
  return { status: r.status, stdout: r.stdout };
}

let fileNumber = 0;

// A method's native run, `way` e or d: its tool's, or for a method without
// one rkmethod's, which takes the same arguments after the method's name.
function nativeRun(coder, way, src, out) {
  if (INFO[coder]?.tool) return tool(coder, [way, src, out]);
  const r = spawnSync(methodTool, [coder, way, src, out], { maxBuffer: 1 << 30, timeout: 120000 });
  if (r.error) throw r.error;
  return { status: r.status, stdout: r.stdout };
}

/** The native stream of `data`: the tool's, or rkmethod's for a method without a tool. */
export function toolEncode(coder, data) {
  const n = fileNumber++;
  const src = tmp(`in${n}`), out = tmp(`out${n}`);
  writeFileSync(src, data);
  const r = nativeRun(coder, 'e', src, out);
  if (r.status !== 0) throw new Error(`${coder} e exited with ${r.status}`);
  const s = readFileSync(out);
  rmSync(src);
  rmSync(out);
  return new Uint8Array(s.buffer, s.byteOffset, s.length);
}

/** The native decoding of `stream` (as toolEncode): its exit code and its output (whole, on exit 0). */
export function toolDecode(coder, stream) {
  const n = fileNumber++;
  const src = tmp(`s${n}`), out = tmp(`d${n}`);
  writeFileSync(src, stream);
  const r = nativeRun(coder, 'd', src, out);
  const data = existsSync(out) ? new Uint8Array(readFileSync(out)) : null;
  rmSync(src);
  rmSync(out, { force: true });
  return { status: r.status, data };
}

/** FNV-1a 64 of bytes, as 16 hex digits (the pinned table's hash). */
export function fnv1a64(bytes) {
  let h = 0xcbf29ce484222325n;
  const p = 0x100000001b3n, mask = (1n << 64n) - 1n;
  // Four bytes at a time in 32-bit halves would be faster; BigInt keeps it plain.
  for (const b of bytes) h = ((h ^ BigInt(b)) * p) & mask;
  return h.toString(16).padStart(16, '0');
}

/** The rows of tests/pinned_streams.txt: { tool, sample, inputBytes, streamBytes, hash }. */
export function pinnedRows() {
  return readFileSync(join(sourceDir, 'tests', 'pinned_streams.txt'), 'utf8')
    .split('\n')
    .filter((l) => l.trim() && !l.startsWith('#'))
    .map((l) => {
      const [tool, sample, inputBytes, streamBytes, hash] = l.trim().split(/\s+/);
      return { tool, sample, inputBytes: Number(inputBytes), streamBytes: Number(streamBytes), hash };
    });
}

/** mulberry32: a small seeded generator of 32-bit numbers, the same on every machine. */
export function random(seed) {
  let a = seed | 0;
  return () => {
    a = (a + 0x6d2b79f5) | 0;
    let t = Math.imul(a ^ (a >>> 15), 1 | a);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return (t ^ (t >>> 14)) >>> 0;
  };
}

export function randomBytes(seed, n) {
  const r = random(seed);
  const out = new Uint8Array(n);
  for (let i = 0; i < n; i++) out[i] = r() & 0xff;
  return out;
}

/** n bytes of a few values drawn at random: rcfloat halves such inputs early now and then. */
export function fewValues(seed, n, k) {
  const r = random(seed);
  const values = Array.from({ length: k }, () => r() & 0xff);
  const out = new Uint8Array(n);
  for (let i = 0; i < n; i++) out[i] = values[r() % k];
  return out;
}

export function textLike(seed, n) {
  const r = random(seed);
  const letters = 'etaoinshrdlucmfwyp';
  const words = Array.from({ length: 300 }, () =>
    Array.from({ length: 1 + (r() % 9) }, () => letters[r() % letters.length]).join(''),
  );
  const seps = [' ', ' ', ' ', ', ', '.\n'];
  let s = '';
  while (s.length < n) s += words[r() % words.length] + seps[r() % seps.length];
  return new TextEncoder().encode(s.slice(0, n));
}

/** Small inputs of every kind the coders meet. */
export const INPUTS = {
  empty: new Uint8Array(0),
  'one byte': new Uint8Array([0x61]),
  'all byte values': Uint8Array.from({ length: 256 }, (_, i) => i),
  'runs of 00 and FF': Uint8Array.from({ length: 6000 }, (_, i) => (i < 3000 ? 0 : 0xff)),
  'text-like': textLike(1, 30000),
  uniform: randomBytes(2, 40000),
};

export function equalBytes(a, b) {
  return a.length === b.length && Buffer.from(a.buffer, a.byteOffset, a.length).equals(Buffer.from(b.buffer, b.byteOffset, b.length));
}

/** The tools' adaptive order-0 model: 257 counters from 1, EOF_SYMBOL 256 last and never counted, halved (x -> x/2 + 1) once the total exceeds the threshold. */
export class ToolsModel {
  constructor(coder) {
    this.threshold = INFO[coder].rescaleThreshold;
    this.freq = new Float64Array(257).fill(1);
    this.total = 257;
  }
  symbol(s) {
    let cum = 0;
    for (let i = 0; i < s; i++) cum += this.freq[i];
    return [cum, this.freq[s], this.total];
  }
  find(t) {
    let cum = 0;
    for (let s = 0; s < 257; s++) {
      if (t < cum + this.freq[s]) return [s, cum, this.freq[s]];
      cum += this.freq[s];
    }
    throw new Error('target past the total');
  }
  update(s) {
    this.freq[s] += 1;
    this.total += 1;
    if (this.total > this.threshold) {
      this.total = 0;
      for (let i = 0; i < 257; i++) this.total += this.freq[i] = Math.floor(this.freq[i] / 2) + 1;
    }
  }
}

/** The (cum, freq, total) the tools' model hands the coder for `data`, EOF_SYMBOL last, as three Uint32Arrays. */
export function modelSteps(coder, data) {
  const m = new ToolsModel(coder);
  const n = data.length + 1;
  const cums = new Uint32Array(n), freqs = new Uint32Array(n), totals = new Uint32Array(n);
  for (let i = 0; i < n; i++) {
    const s = i < data.length ? data[i] : 256;
    [cums[i], freqs[i], totals[i]] = m.symbol(s);
    if (s !== 256) m.update(s);
  }
  return { cums, freqs, totals };
}
