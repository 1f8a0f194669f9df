#!/usr/bin/env node
// The page's speed against the native library's, in alternating rounds: a
// file through the page in headless Chromium (its worker's timing of each
// coder, as the table shows it, and the whole wait from choosing the file to
// the finished table), then rcbench's in-memory timing of the same file.
//
//   node test/speed.mjs [FILE] [--rounds N]     (from web/; default: a
//                         generated 100 MB text, 2 rounds; RANGEKIT_TOOLS
//                         names the build with bench/rcbench, ../build;
//                         RANGEKIT_JS_DIR a build's package, <build>/js,
//                         in place of js/dist)
//
// A benchmark, not a test: it prints the figures and their ratios.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { makeSample } from '../js/samples.js';
import { startServer } from '../serve.mjs';
import { launch, openPage } from './browser.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const tools = resolve(process.env.RANGEKIT_TOOLS || join(here, '..', '..', 'build'));
const args = process.argv.slice(2);
const ri = args.indexOf('--rounds');
const rounds = ri >= 0 ? Number(args.splice(ri, 2)[1]) : 2;
const dir = mkdtempSync(join(tmpdir(), 'rangekit-speed-'));
let file = args[0];
if (!file) {
  file = join(dir, 'text-100MB');
  writeFileSync(file, makeSample('big'));
}
const size = statSync(file).size;
const median = (v) => { const s = [...v].sort((a, b) => a - b); const m = s.length >> 1; return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };

function native() {
  const csv = join(dir, 'rcbench.csv');
  const r = spawnSync(join(tools, 'bench', 'rcbench'), ['--runs', '1', '--no-peers', '--no-chart', '--quiet', '--csv', csv, file], { stdio: ['ignore', 'ignore', 'inherit'] });
  if (r.status !== 0) throw new Error(`rcbench failed (${r.status})`);
  const [head, ...rows] = readFileSync(csv, 'utf8').trim().split('\n').map((l) => l.split(','));
  const col = (n) => head.indexOf(n);
  const out = {};
  for (const row of rows) {
    if (row[col('kind')] !== 'coder') continue;
    out[row[col('tool')]] = { encode: Number(row[col('memory_encode_mbps_median')]), decode: Number(row[col('memory_decode_mbps_median')]) };
  }
  return out;
}

async function page(browser, url) {
  const { page: p, errors } = await openPage(browser, url);
  const t0 = Date.now();
  await (await p.$('#file')).uploadFile(file);
  await p.waitForFunction((n) => document.querySelector('#compare').dataset.done === String(n), { timeout: 900000, polling: 500 }, size);
  const seconds = (Date.now() - t0) / 1000;
  const rows = await p.$$eval('#compare tbody tr[data-coder]', (trs) => trs.map((tr) => ({
    name: tr.dataset.coder, encodeMs: Number(tr.dataset.encodeMs), decodeMs: Number(tr.dataset.decodeMs),
  })));
  await p.close();
  if (errors.length) throw new Error(errors.join('\n'));
  const out = {};
  for (const r of rows) out[r.name] = { encode: size / 1e3 / r.encodeMs, decode: size / 1e3 / r.decodeMs };
  return { rates: out, seconds };
}

const { server, url } = await startServer({ port: 0, pkg: process.env.RANGEKIT_JS_DIR || null });
const { browser, close } = await launch();
const seen = { page: [], native: [], seconds: [] };
try {
  for (let i = 0; i < rounds; i++) {
    const p = await page(browser, url);
    seen.page.push(p.rates);
    seen.seconds.push(p.seconds);
    seen.native.push(native());
    console.error(`round ${i + 1} of ${rounds} done (the page took ${p.seconds.toFixed(1)} s)`);
  }
} finally {
  await close();
  server.close();
  rmSync(dir, { recursive: true, force: true });
}

console.log(`${basename(file)}, ${size.toLocaleString('en-US')} bytes, ${rounds} alternating rounds; MB/s, medians`);
console.log('coder      | page encode | native encode | ratio | page decode | native decode | ratio');
let worst = Infinity;
for (const c of Object.keys(seen.page[0])) {
  const pe = median(seen.page.map((r) => r[c].encode)), ne = median(seen.native.map((r) => r[c].encode));
  const pd = median(seen.page.map((r) => r[c].decode)), nd = median(seen.native.map((r) => r[c].decode));
  worst = Math.min(worst, pe / ne, pd / nd);
  console.log(`${c.padEnd(10)} | ${pe.toFixed(1).padStart(11)} | ${ne.toFixed(1).padStart(13)} | ${(pe / ne).toFixed(2).padStart(5)} | ${pd.toFixed(1).padStart(11)} | ${nd.toFixed(1).padStart(13)} | ${(pd / nd).toFixed(2).padStart(5)}`);
}
// The whole wait against the native library doing the same coding.
// (The page's coders only: rcbench also has rows of the rangekit command, with no in-memory figures.)
const coders = Object.keys(seen.page[0]);
const nativeSeconds = seen.native.map((r) => coders.reduce((t, c) => t + size / 1e6 / r[c].encode + size / 1e6 / r[c].decode, 0));
console.log(`lowest ratio ${worst.toFixed(2)}`);
console.log(`from choosing the file to the finished table (every method both ways, the ideal, the checks): ${seen.seconds.map((x) => x.toFixed(1)).join(', ')} s;` +
  ` the native library's encode and decode of the same, in memory: ${nativeSeconds.map((x) => x.toFixed(1)).join(', ')} s;` +
  ` ratio ${median(nativeSeconds.map((x, i) => x / seen.seconds[i])).toFixed(2)}`);
