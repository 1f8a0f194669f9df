#!/usr/bin/env node
// The package's whole-buffer encode and decode in node against the native
// library's in-memory speed, on the same inputs, in alternating rounds.
//
//   node scripts/speed.mjs [RCBENCH] [FILE...] [--rounds N] [--runs N] [--package DIR]
//
// Each round runs rcbench (its in-memory figures are the library's own loops
// on a buffer, timed by the CPU time of its thread) and then times encode and
// decode here on the same files (by the CPU time of this process), so that
// both see the same machine at about the same time. The module is warmed up
// first (node compiles WebAssembly with a quick compiler first and tiers up
// to its optimising one as the code runs). Without FILEs: rcbench's
// generated sample (four files of 1 MiB). RCBENCH defaults to
// ../build/bench/rcbench, the package to dist/ (RANGEKIT_JS_DIR).
// Prints, per coder and direction, the median MB/s of each and the median
// over the files of their ratio (node / library).
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
function take(name, fallback) {
  const i = args.indexOf(name);
  if (i < 0) return fallback;
  const v = args[i + 1];
  args.splice(i, 2);
  return v;
}
const rounds = Number(take('--rounds', 3));
const runs = Number(take('--runs', 5));
const pkg = resolve(take('--package', process.env.RANGEKIT_JS_DIR ?? join(here, '..', 'dist')));
let rcbench = join(here, '..', '..', 'build', 'bench', 'rcbench');
if (args.length && basename(args[0]).startsWith('rcbench')) rcbench = args.shift();
if (!existsSync(rcbench)) {
  console.error(`speed.mjs: no rcbench at ${rcbench}: build the project, or name it first`);
  process.exit(2);
}
const rk = await import(pathToFileURL(join(pkg, 'index.js')).href);

const tmp = mkdtempSync(join(tmpdir(), 'rangekit-speed-'));
process.on('exit', () => rmSync(tmp, { recursive: true, force: true }));
let files = args;
if (files.length === 0) {
  const r = spawnSync(rcbench, ['--write-sample', tmp], { stdio: ['ignore', 'ignore', 'inherit'] });
  if (r.status !== 0) process.exit(1);
  files = readdirSync(tmp).sort().map((f) => join(tmp, f));
}

function rcbenchRound() {
  const csv = join(tmp, 'bench.csv');
  const r = spawnSync(rcbench, ['--no-peers', '--runs', String(runs), '--clock', 'cpu', '--no-chart', '--quiet', '--csv', csv, ...files], { stdio: ['ignore', 'ignore', 'inherit'] });
  if (r.status !== 0) process.exit(1);
  const [head, ...rows] = readFileSync(csv, 'utf8').trim().split('\n').map((l) => l.split(','));
  const at = Object.fromEntries(head.map((h, i) => [h, i]));
  const out = new Map();
  for (const row of rows) {
    if (row[at.kind] !== 'coder') continue;
    out.set(`${row[at.input]} ${row[at.tool]} encode`, Number(row[at.memory_encode_mbps_median]));
    out.set(`${row[at.input]} ${row[at.tool]} decode`, Number(row[at.memory_decode_mbps_median]));
  }
  return out;
}

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const n = s.length;
  return n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
}

// Seconds of CPU time of this process for one call.
function cpuSeconds(call) {
  const t = process.cpuUsage();
  call();
  const d = process.cpuUsage(t);
  return (d.user + d.system) / 1e6;
}

const inputs = files.map((f) => {
  const b = readFileSync(f);
  return { name: basename(f), data: new Uint8Array(b.buffer, b.byteOffset, b.length) };
});
for (const c of rk.coders())
  for (const { data } of inputs) for (let i = 0; i < 3; i++) rk.decode(c, rk.encode(c, data));

function nodeRound() {
  const out = new Map();
  for (const { name, data } of inputs) {
    const mb = data.length / 1e6;
    for (const c of rk.coders()) {
      const s = rk.encode(c, data);
      for (const [way, call] of [['encode', () => rk.encode(c, data)], ['decode', () => rk.decode(c, s)]]) {
        const times = Array.from({ length: runs }, () => cpuSeconds(call));
        out.set(`${name} ${c.name} ${way}`, mb / median(times));
      }
    }
  }
  return out;
}

const lib = new Map(), js = new Map();
const add = (m, k, v) => (m.has(k) ? m.get(k).push(v) : m.set(k, [v]));
for (let r = 0; r < rounds; r++) {
  for (const [k, v] of rcbenchRound()) add(lib, k, v);
  for (const [k, v] of nodeRound()) add(js, k, v);
  console.error(`round ${r + 1} of ${rounds} done`);
}
console.log(`node ${process.version}, rangekit ${rk.version}; ${inputs.map((i) => i.name).join(', ')}; ${rounds} rounds of ${runs} runs`);
console.log(`${'coder'.padEnd(10)} ${'way'.padEnd(6)} ${'library MB/s'.padStart(12)} ${'node MB/s'.padStart(12)} ${'node/library'.padStart(13)}`);
let lowest = Infinity;
for (const c of rk.coders())
  for (const way of ['encode', 'decode']) {
    const keys = inputs.map((i) => `${i.name} ${c.name} ${way}`).filter((k) => lib.has(k) && js.has(k));
    const l = median(keys.flatMap((k) => lib.get(k)));
    const q = median(keys.flatMap((k) => js.get(k)));
    const ratio = median(keys.map((k) => median(js.get(k)) / median(lib.get(k))));
    lowest = Math.min(lowest, ratio);
    console.log(`${c.name.padEnd(10)} ${way.padEnd(6)} ${l.toFixed(1).padStart(12)} ${q.toFixed(1).padStart(12)} ${ratio.toFixed(3).padStart(13)}`);
  }
console.log(`lowest ratio: ${lowest.toFixed(3)} (median over the files of each file's median ratio)`);
