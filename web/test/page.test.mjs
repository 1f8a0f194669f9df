// The page in a real browser: Debian's Chromium, headless, against the page
// served on 127.0.0.1. Every stream the page makes is checked against the
// native one (SHA-256): the tool's, or for a method without a tool
// rkmethod's (tests/method_stream.cpp); the step view's registers against
// rctrace --csv, and every view is photographed at a desktop's and a phone's
// width.
//
//   npm test     (from web/; RANGEKIT_TOOLS names the folder of the native
//                 tools, ../build by default; RANGEKIT_METHOD_TOOL rkmethod,
//                 <tools>/tests/rkmethod by default; RANGEKIT_JS_DIR the
//                 package's build, js/dist by default)
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { makeSample } from '../js/samples.js';
import { startServer } from '../serve.mjs';
import { chromiumPath, launch, openPage } from './browser.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const web = resolve(here, '..');
const tools = resolve(process.env.RANGEKIT_TOOLS || join(web, '..', 'build'));
const shots = resolve(process.env.RANGEKIT_SCREENSHOTS || join(here, 'out'));
// The package: a build tree's (RANGEKIT_JS_DIR, as CTest gives it), or
// js/dist through the page's own link.
const pkg = process.env.RANGEKIT_JS_DIR ? resolve(process.env.RANGEKIT_JS_DIR) : join(web, 'vendor', 'rangekit');
const corpus = [join(web, '..', '..', 'shared', 'corpus'), '/work/shared/corpus'].find((d) => existsSync(d));

async function missing() {
  if (!chromiumPath()) return 'no Chromium (apt-get install chromium)';
  if (!existsSync(join(pkg, 'index.js'))) return `the package is not built (no ${join(pkg, 'index.js')})`;
  return null;
}
let skip = await missing();
// The coders and their traits, from the package the page serves.
const rk = skip ? null : await import(pathToFileURL(join(pkg, 'index.js')).href);
const info = skip ? [] : rk.coders();
// Every method; those a native tool writes; the interval coders, which the
// step view and the chart show.
const CODERS = info.map((c) => c.name);
const TOOLS = info.filter((c) => c.tool).map((c) => c.name);
const INTERVAL = info.filter((c) => c.family === 'interval').map((c) => c.name);
const methodTool = resolve(process.env.RANGEKIT_METHOD_TOOL || join(tools, 'tests', 'rkmethod'));
for (const c of [...TOOLS, 'rctrace']) if (!skip && !existsSync(join(tools, c))) skip = `no native ${c} in ${tools}`;
if (!skip && TOOLS.length < CODERS.length && !existsSync(methodTool)) skip = `no native ${methodTool} for the methods without a tool`;
if (skip) console.log(`# page tests skipped: ${skip}`);

const sha256 = (b) => createHash('sha256').update(b).digest('hex');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A native program of the build: a tool, rctrace, or a method without a tool
// of its own, which rkmethod runs with the same arguments after its name.
function native(args, input) {
  const own = args[0] === 'rctrace' || TOOLS.includes(args[0]);
  const r = own
    ? spawnSync(join(tools, args[0]), args.slice(1), { input, maxBuffer: 1 << 30 })
    : spawnSync(methodTool, args, { input, maxBuffer: 1 << 30 });
  if (r.error) throw r.error;
  return r;
}

// The native stream of a file.
function nativeStream(coder, file, dir) {
  const out = join(dir, `native.${coder}`);
  const r = native([coder, 'e', file, out]);
  assert.equal(r.status, 0, `${coder} e ${file}`);
  return readFileSync(out);
}

// The page's streams: SHA-256 of what each download link holds, and the
// size the table shows.
async function pageStreams(page) {
  return page.evaluate(async () => {
    const out = {};
    for (const a of document.querySelectorAll('#compare a.download')) {
      const bytes = await (await fetch(a.href)).arrayBuffer();
      const hash = [...new Uint8Array(await crypto.subtle.digest('SHA-256', bytes))].map((b) => b.toString(16).padStart(2, '0')).join('');
      const tr = a.closest('tr');
      const shown = Number(tr.querySelector('[data-size]').dataset.size);
      out[a.dataset.coder] = { hash, size: bytes.byteLength, shown, name: a.getAttribute('download'), ideal: Number(tr.dataset.ideal), side: Number(tr.dataset.side) };
    }
    return out;
  });
}

async function waitCompared(page, size, timeout = 60000) {
  await page.waitForFunction((n) => document.querySelector('#compare').dataset.done === String(n), { timeout }, size);
}

async function useSample(page, name) {
  await page.select('#sample', name);
  await page.click('#use-sample');
}

async function showView(page, name) {
  await page.click(`#tab-${name}`);
  await page.waitForFunction((id) => !document.querySelector(`#view-${id}`).hidden, {}, name);
}

// A PNG that is more than a blank page: decoded in the browser, it must have
// many colours and a good share of pixels unlike its most common one.
async function assertNotBlank(page, png, what) {
  const stats = await page.evaluate(async (b64) => {
    const img = new Image();
    img.src = `data:image/png;base64,${b64}`;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.width;
    c.height = img.height;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const d = g.getImageData(0, 0, c.width, c.height).data;
    const counts = new Map();
    for (let i = 0; i < d.length; i += 16) {
      const k = (d[i] << 16) | (d[i + 1] << 8) | d[i + 2];
      counts.set(k, (counts.get(k) || 0) + 1);
    }
    const top = Math.max(...counts.values());
    return { colours: counts.size, other: 1 - top / (d.length / 16), width: img.width, height: img.height };
  }, png.toString('base64'));
  assert.ok(stats.colours > 50 && stats.other > 0.05, `${what} looks blank: ${JSON.stringify(stats)}`);
}

// Values from rctrace --csv: integers in hex or decimal, floating-point
// values in their exact hex form where the CSV gives one.
function hexFloat(s) {
  const m = /^(-?)0x([0-9a-f]+)(?:\.([0-9a-f]*))?p([+-]\d+)$/i.exec(s);
  if (!m) return NaN;
  const frac = m[3] || '';
  const mant = parseInt(m[2] + frac, 16);
  return (m[1] ? -1 : 1) * mant * 2 ** (Number(m[4]) - 4 * frac.length);
}

function csvRows(text) {
  const lines = text.trim().split('\n');
  const head = lines[0].split(',');
  return lines.slice(1).map((l) => Object.fromEntries(l.split(',').map((v, i) => [head[i], v])));
}

function sameValue(csvRow, column, pageValue) {
  const hex = csvRow[`${column}_hex`];
  const v = csvRow[column];
  if (hex !== undefined && hex !== '') return hexFloat(hex) === Number(pageValue);
  if (/^0x/i.test(v)) {
    // rctrace shows a negative register (the bit coder's start-up marker
    // in its cache) as the bits it holds.
    const p = BigInt(pageValue);
    return BigInt(v) === (p < 0n ? BigInt.asUintN(4 * (v.length - 2), p) : p);
  }
  if (/^-?\d+$/.test(v)) return BigInt(v) === BigInt(pageValue);
  return Number(v) === Number(pageValue);
}

describe('the page in Chromium', { skip: skip || false }, () => {
  let server, url, browser, close, dir;
  const errors = [];

  before(async () => {
    ({ server, url } = await startServer({ port: 0, pkg }));
    ({ browser, close } = await launch());
    dir = mkdtempSync(join(tmpdir(), 'rangekit-page-'));
    mkdirSync(shots, { recursive: true });
  });

  after(async () => {
    if (close) await close();
    if (server) server.close();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  async function open(options) {
    const p = await openPage(browser, url, options);
    errors.push(p.errors);
    return p;
  }

  test('each method\'s stream of the samples and of an uploaded file is the native one', async () => {
    const { page } = await open();
    for (const name of ['paragraph', 'text', 'skewed']) {
      const bytes = makeSample(name);
      const file = join(dir, `sample-${name}`);
      writeFileSync(file, bytes);
      await useSample(page, name);
      await waitCompared(page, bytes.length);
      const got = await pageStreams(page);
      assert.deepEqual(Object.keys(got), CODERS);
      for (const c of CODERS) {
        const want = nativeStream(c, file, dir);
        assert.equal(got[c].hash, sha256(want), `${c}, sample ${name}: the page's stream differs from the tool's`);
        assert.equal(got[c].shown, want.length, `${c}, sample ${name}: the size shown`);
        assert.equal(got[c].ideal, rk.idealBits(c, bytes), `${c}, sample ${name}: the ideal length`);
        assert.equal(got[c].side, rk.sideBits(c, bytes), `${c}, sample ${name}: the side bits`);
      }
    }
    // A file chosen with the picker: a corpus file where there is one.
    const upload = corpus ? join(corpus, 'canterbury', 'alice29.txt') : join(dir, 'upload.bin');
    if (!corpus) writeFileSync(upload, Buffer.concat([makeSample('runs').subarray(0, 200000), makeSample('random').subarray(0, 50000)]));
    const input = await page.$('#file');
    await input.uploadFile(upload);
    await waitCompared(page, readFileSync(upload).length);
    const got = await pageStreams(page);
    for (const c of CODERS) {
      assert.equal(got[c].hash, sha256(nativeStream(c, upload, dir)), `${c}, ${upload}: the page's stream differs from the tool's`);
      assert.ok(got[c].name.endsWith(`.${c}`), `the download is named after its coder: ${got[c].name}`);
    }
    await page.close();
  });

  test('typed text and dropped files are coded; a click on a byte or a row steps there', async () => {
    const { page } = await open();
    await page.waitForFunction(() => document.querySelector('#compare').dataset.done);
    await page.type('#text', 'abracadabra abracadabra');
    await waitCompared(page, 23);
    const file = join(dir, 'typed');
    writeFileSync(file, 'abracadabra abracadabra');
    const got = await pageStreams(page);
    for (const c of CODERS) assert.equal(got[c].hash, sha256(nativeStream(c, file, dir)), `${c}: the typed text's stream`);
    // A file dropped anywhere on the page is the input; one dropped on the
    // decode view's zone is the stream to decode.
    const drop = (selector, name, text) => page.evaluate((sel, n, t) => {
      const dt = new DataTransfer();
      dt.items.add(new File([t], n));
      const target = document.querySelector(sel);
      for (const type of ['dragenter', 'dragover', 'drop']) {
        target.dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }));
      }
    }, selector, name, text);
    await drop('#input', 'dropped.txt', 'x'.repeat(1000));
    await waitCompared(page, 1000);
    assert.match(await page.$eval('#current', (e) => e.textContent), /dropped\.txt/);
    await showView(page, 'decode');
    await drop('#stream-drop', 'dropped.rc64', 'zz');
    await page.waitForFunction(() => document.querySelector('#stream-name').textContent.startsWith('dropped.rc64'));
    assert.equal(await page.$eval('#decode-coder', (e) => e.value), 'rc64');
    assert.match(await page.$eval('#current', (e) => e.textContent), /dropped\.txt/, 'a stream dropped there is not the input');
    // The step view's strip of input bytes and its rows go where they are clicked.
    await showView(page, 'step');
    await page.waitForFunction(() => document.querySelector('#view-step').dataset.shown?.endsWith(':0'));
    await page.click('#strip button[data-pos="5"]');
    await page.waitForFunction(() => document.querySelector('#view-step').dataset.shown.endsWith(':5'));
    await page.click('#rows tr[data-pos="9"] td');
    await page.waitForFunction(() => document.querySelector('#view-step').dataset.shown.endsWith(':9'));
    await page.close();
  });

  test('the step view shows rctrace\'s registers', async () => {
    const { page } = await open();
    const cases = [
      { sample: 'paragraph', positions: [0, 1, 57, 835, 836] },
      // A far position of a longer input: the view traces a window there,
      // and rcfloat and rcnocarry have halved their counts by then.
      { sample: 'text', positions: [700000] },
    ];
    for (const { sample, positions } of cases) {
      const bytes = makeSample(sample);
      const file = join(dir, `step-${sample}`);
      writeFileSync(file, bytes);
      await useSample(page, sample);
      await waitCompared(page, bytes.length);
      await showView(page, 'step');
      for (const coder of INTERVAL) {
        await page.select('#step-coder', coder);
        for (const pos of positions) {
          const r = native(['rctrace', coder, 'e', file, '--csv', '--from', String(pos), '--count', '1']);
          assert.equal(r.status, 0, `rctrace ${coder} e ${file}`);
          const row = csvRows(r.stdout.toString()).find((x) => x.event === 'symbol' && Number(x.pos) === pos);
          assert.ok(row, `rctrace gives a row for position ${pos}`);
          await page.$eval('#step-pos', (e, v) => { e.value = v; }, String(pos));
          await page.click('#step-jump button[type=submit]');
          await page.waitForFunction((want) => document.querySelector('#view-step').dataset.shown === want, { timeout: 60000 }, `${coder}:${pos}`)
            .catch(async (e) => {
              const now = await page.evaluate(() => [document.querySelector('#view-step').dataset.shown, document.querySelector('#step-status').textContent, document.querySelector('#progress-label').textContent]);
              throw new Error(`${coder} at ${pos} not shown: ${e.message}; the view shows ${JSON.stringify(now)}`);
            });
          const regs = await page.$$eval('#regs tbody tr[data-reg]', (trs) => trs.map((tr) => ({
            name: tr.dataset.reg, before: tr.cells[1].dataset.value, after: tr.cells[2].dataset.value,
          })));
          assert.ok(regs.length >= 2, `${coder} shows its registers`);
          for (const reg of regs) {
            assert.ok(sameValue(row, `${reg.name}_before`, reg.before), `${coder} at ${pos}: ${reg.name} before is ${reg.before}, rctrace says ${row[`${reg.name}_before`]}`);
            assert.ok(sameValue(row, `${reg.name}_after`, reg.after), `${coder} at ${pos}: ${reg.name} after is ${reg.after}, rctrace says ${row[`${reg.name}_after`]}`);
          }
          const status = await page.$eval('#step-status', (e) => e.textContent);
          assert.ok(status.includes(`${Number(row.freq).toLocaleString('en-US')} of ${Number(row.total).toLocaleString('en-US')} counts`),
            `${coder} at ${pos}: the model's counts in "${status}"`);
          // The bytes (or bits) the row moved, as rctrace lists them.
          const out = await page.$$eval('#held .group:first-child .chip.out', (cs) => cs.map((c) => c.textContent).join(''));
          assert.equal(out, (row.bytes ?? row.bits).toUpperCase(), `${coder} at ${pos}: units out`);
          // The model's counts are drawn wherever the replay can know them:
          // always, but for a coder that may have halved early before the window.
          const known = await page.$eval('#model-text', (e) => e.textContent.startsWith('Total'));
          const early = info.find((c) => c.name === coder).halvesEarly;
          if (!early || pos < 256) assert.ok(known, `${coder} at ${pos}: the model's counts are replayed`);
        }
      }
    }
    await page.close();
  });

  test('a refused stream and an output limit get their messages', async () => {
    const { page } = await open();
    const bytes = makeSample('paragraph');
    const file = join(dir, 'decode-input');
    writeFileSync(file, bytes);
    await useSample(page, 'paragraph');
    await waitCompared(page, bytes.length);
    await showView(page, 'decode');
    // A damaged stream that the native tool turns away (exit 6), of the
    // last coder that may refuse one.
    const coder = info.filter((c) => c.mayRefuse).pop().name;
    const good = nativeStream(coder, file, dir);
    let damaged = null;
    for (let k = 0; k < 400 && !damaged; k++) {
      const d = Buffer.from(good);
      d[(k * 7) % d.length] ^= 1 + (k % 255);
      d[(k * 13 + 5) % d.length] ^= 0x80;
      const f = join(dir, `damaged.${coder}`);
      writeFileSync(f, d);
      if (native([coder, 'd', f, join(dir, 'damaged.out')]).status === 6) damaged = f;
    }
    assert.ok(damaged, 'a damaged stream the tool refuses');
    await (await page.$('#stream-file')).uploadFile(damaged);
    await page.waitForFunction(() => !document.querySelector('#decode-go').disabled);
    assert.equal(await page.$eval('#decode-coder', (e) => e.value), coder, 'the coder is taken from the file name');
    await page.click('#decode-go');
    await page.waitForSelector('#decode-result .message');
    const refused = await page.$eval('#decode-result .message', (e) => ({ cls: e.className, text: e.textContent }));
    assert.match(refused.cls, /\bbad\b/);
    assert.ok(refused.text.includes(`Not a ${coder} stream`), refused.text);
    await page.screenshot({ path: join(shots, 'decode-refused-desktop.png') });

    // The good stream, with a limit below its length, then without.
    const goodFile = join(dir, `good.${coder}`);
    writeFileSync(goodFile, good);
    await (await page.$('#stream-file')).uploadFile(goodFile);
    await page.waitForFunction((n) => document.querySelector('#stream-name').textContent.startsWith(n), {}, `good.${coder}`);
    await page.$eval('#decode-limit', (e) => { e.value = '0.0001'; });
    await page.click('#decode-go');
    await page.waitForSelector('#decode-result .message.warn');
    const limited = await page.$eval('#decode-result .message', (e) => e.textContent);
    assert.match(limited, /Stopped at the limit/);
    assert.match(limited, /the first 100 bytes are kept/);
    const part = await page.$eval('#decoded-download', async (a) => [...new Uint8Array(await (await fetch(a.href)).arrayBuffer())]);
    assert.deepEqual(Buffer.from(part), Buffer.from(bytes.subarray(0, 100)), 'the partial output is the input\'s start');
    await page.$eval('#decode-limit', (e) => { e.value = '256'; });
    await page.click('#decode-go');
    await page.waitForSelector('#decode-result .message.good');
    const whole = await page.$eval('#decoded-download', async (a) => [...new Uint8Array(await (await fetch(a.href)).arrayBuffer())]);
    assert.equal(sha256(Buffer.from(whole)), sha256(bytes), 'the stream decodes to the input');
    await page.close();
  });

  test('a 50 MB input shows progress, keeps the page answering, finishes, and can be cancelled', async () => {
    const { page } = await open();
    const big = join(dir, 'big.bin');
    const text = makeSample('text');
    const parts = [];
    for (let i = 0; i < 47; i++) parts.push(text);
    parts.push(makeSample('skewed').subarray(0, 50e6 - 47 * text.length));
    const data = Buffer.concat(parts);
    assert.equal(data.length, 50e6);
    writeFileSync(big, data);
    const t0 = Date.now();
    await (await page.$('#file')).uploadFile(big);
    // Progress shows, and moves.
    await page.waitForFunction(() => !document.querySelector('#busy').hidden && document.querySelector('#progress').value > 0, { timeout: 30000 });
    const first = await page.$eval('#progress', (e) => e.value);
    // A click meanwhile is answered at once: the coding is in the worker.
    const answered = [];
    for (const tab of ['decode', 'bits', 'compare']) {
      const ms = await page.evaluate(async (id) => {
        const t = performance.now();
        document.querySelector(`#tab-${id}`).click();
        await new Promise((r) => requestAnimationFrame(() => r()));
        if (document.querySelector(`#view-${id}`).hidden) return -1;
        return performance.now() - t;
      }, tab);
      answered.push(ms);
      await sleep(300);
    }
    assert.ok(answered.every((ms) => ms >= 0 && ms < 1000), `clicks answered while coding: ${answered.map((m) => m.toFixed(0)).join(', ')} ms`);
    // The native streams, made meanwhile.
    const want = Object.fromEntries(CODERS.map((c) => [c, sha256(nativeStream(c, big, dir))]));
    await page.waitForFunction(() => document.querySelector('#progress').value > 0, {});
    const later = await page.$eval('#progress', (e) => e.value);
    await page.screenshot({ path: join(shots, 'progress-desktop.png') });
    await waitCompared(page, data.length, 300000);
    const seconds = (Date.now() - t0) / 1000;
    const got = await pageStreams(page);
    for (const c of CODERS) assert.equal(got[c].hash, want[c], `${c}: the page's stream of 50 MB differs from the tool's`);
    // The ideal lengths, worked out by a second worker meanwhile: one coder
    // whose model halves within 50 MB, and one whose model never does.
    // And a static model's, with its tables.
    for (const c of [info.find((x) => x.lengthLimit != null && x.lengthLimit < data.length), info.find((x) => x.lengthLimit > data.length), info.find((x) => x.blockSize)]) {
      assert.equal(got[c.name].ideal, rk.idealBits(c, data), `${c.name}: the ideal length of 50 MB`);
      assert.equal(got[c.name].side, rk.sideBits(c, data), `${c.name}: the side bits of 50 MB`);
    }
    assert.ok(later >= first, 'progress moved forward');
    console.log(`# 50 MB through the page: ${seconds.toFixed(1)} s for ${CODERS.length} methods both ways, progress seen at ${first.toFixed(2)} and ${later.toFixed(2)}`);

    // Cancel: the 100 MB sample, stopped while it is being made or coded.
    await useSample(page, 'big');
    await page.waitForFunction(() => !document.querySelector('#busy').hidden, { timeout: 30000 });
    await page.click('#cancel');
    await page.waitForFunction(() => document.querySelector('#busy').hidden && /cancelled/.test(document.querySelector('#current').textContent), { timeout: 5000 });
    // And the page works on.
    await useSample(page, 'abracadabra');
    await waitCompared(page, 11);
    await page.close();
  });

  test('the compare view names each method\'s family and model; only the interval coders offer a step view', async () => {
    const { page } = await open();
    const bytes = makeSample('paragraph');
    await useSample(page, 'paragraph');
    await waitCompared(page, bytes.length);
    const rows = await page.$$eval('#compare tbody tr', (trs) => trs.map((tr) => ({
      group: tr.classList.contains('group'), model: tr.dataset.model, coder: tr.dataset.coder, family: tr.dataset.family,
      text: tr.textContent.replace(/\s+/g, ' ').trim(), kind: tr.querySelector('.kind')?.textContent,
      step: tr.querySelector('button.step-to')?.dataset.coder ?? null, noStep: !!tr.querySelector('.no-step'),
    })));
    // Every method, in the order of coders(), each under a heading of its model.
    assert.deepEqual(rows.filter((r) => !r.group).map((r) => r.coder), CODERS);
    let heading = null;
    for (const r of rows) {
      if (r.group) {
        heading = r;
        continue;
      }
      const c = info.find((x) => x.name === r.coder);
      assert.equal(heading?.model, c.model, `${c.name} sits under its model's heading`);
      assert.ok(heading.text.includes(c.model) && heading.text.includes(`${c.family} coders`), `the heading of ${c.name}: ${heading.text}`);
      assert.equal(r.family, c.family);
      assert.equal(r.model, c.model);
      assert.equal(r.kind, `${c.family} · ${c.model}`, `${c.name}: the family and model shown`);
      // A step view for the interval coders; the others say they have none.
      assert.equal(r.step, c.family === 'interval' ? c.name : null, `${c.name}: a Step button only for an interval coder`);
      assert.equal(r.noStep, c.family !== 'interval', `${c.name}: "no step view" for the other families`);
      if (c.blockSize) assert.match(heading.text, /no step view yet/);
      if (c.blockSize) assert.ok(heading.text.includes(`${c.blockSize / 1024} KiB`), `the block's size in ${heading.text}`);
    }
    assert.ok(rows.filter((r) => r.group).length === new Set(info.map((c) => c.model)).size, 'a heading for each model');
    // The step view's choice is the interval coders, and it names the others as having no step view.
    assert.deepEqual(await page.$$eval('#step-coder option', (os) => os.map((o) => o.value)), INTERVAL);
    const note = await page.$eval('#step-note', (e) => e.textContent);
    for (const c of CODERS.filter((x) => !INTERVAL.includes(x))) assert.ok(note.includes(c) && /no step view/.test(note), `the step view's note names ${c}: ${note}`);
    // The decode view takes every method.
    assert.deepEqual(await page.$$eval('#decode-coder option', (os) => os.map((o) => o.value)), CODERS);
    // A Step button opens the step view of its coder.
    const last = INTERVAL[INTERVAL.length - 1];
    await page.click(`#compare button.step-to[data-coder="${last}"]`);
    await page.waitForFunction((c) => !document.querySelector('#view-step').hidden && document.querySelector('#view-step').dataset.shown?.startsWith(`${c}:`), { timeout: 30000 }, last);
    assert.equal(await page.$eval('#step-coder', (e) => e.value), last);
    // The chart of where the bits go draws the interval coders, and says the others have no trace.
    await showView(page, 'bits');
    await page.waitForSelector('#chart path[data-coder]');
    const drawn = await page.$$eval('#chart path[data-coder]', (ps) => [...new Set(ps.map((p) => p.dataset.coder))]);
    assert.deepEqual(drawn.sort(), [...INTERVAL].sort());
    const caption = await page.$eval('#chart-caption', (e) => e.textContent);
    for (const c of CODERS.filter((x) => !INTERVAL.includes(x))) assert.ok(caption.includes(c), `the chart's caption names ${c}: ${caption}`);
    await showView(page, 'compare');
    await sleep(100);
    const png = await page.screenshot({ fullPage: true });
    writeFileSync(join(shots, 'compare-methods-desktop.png'), png);
    await assertNotBlank(page, png, 'the compare view');
    await page.close();
  });

  test('every view, at a desktop\'s and a phone\'s width, is drawn', async () => {
    for (const [label, opts] of [['desktop', { width: 1280, height: 900 }], ['phone', { width: 390, height: 844, mobile: true }]]) {
      const { page } = await open(opts);
      await useSample(page, 'paragraph');
      await waitCompared(page, makeSample('paragraph').length);
      for (const view of ['compare', 'bits', 'step', 'decode']) {
        await showView(page, view);
        if (view === 'bits') await page.waitForSelector('#chart path[data-coder]');
        if (view === 'step') {
          await page.waitForFunction(() => document.querySelector('#view-step').dataset.shown);
          await page.click('#step-next');
          await page.click('#step-next');
          await page.waitForFunction(() => document.querySelector('#view-step').dataset.shown.endsWith(':2'));
        }
        await sleep(100);
        const png = await page.screenshot({ fullPage: true });
        writeFileSync(join(shots, `${view}-${label}.png`), png);
        await assertNotBlank(page, png, `${view} at ${label} width`);
        const overflow = await page.evaluate(() => document.documentElement.scrollWidth - innerWidth);
        assert.ok(overflow <= 0, `${view} at ${label} width is ${overflow} px wider than the screen`);
      }
      // The keyboard: the arrows move along the tabs and step the coder.
      await page.focus('#tab-decode');
      await page.keyboard.press('ArrowLeft');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'tab-step');
      await page.waitForFunction(() => !document.querySelector('#view-step').hidden);
      await page.focus('#step-next');
      const before = await page.$eval('#view-step', (e) => e.dataset.shown);
      await page.keyboard.press('ArrowRight');
      await page.waitForFunction((b) => document.querySelector('#view-step').dataset.shown !== b, {}, before);
      await page.close();
    }
  });

  test('no console errors on any page', () => {
    const all = errors.flat();
    assert.deepEqual(all, [], `console errors:\n${all.join('\n')}`);
  });
});
