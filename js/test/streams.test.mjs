// Every coder's stream is the native tool's, byte for byte: on the pinned
// samples (checked against tests/pinned_streams.txt as well), on generated
// inputs that reach rcfloat's early halving, on small inputs of every kind,
// and on files of the corpus where it is there.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join, resolve } from 'node:path';
import {
  CODERS, INPUTS, binDir, equalBytes, fewValues, fnv1a64, noTools, pinnedRows, rcbench, rk, sourceDir, tmp, toolEncode,
} from './support.mjs';

// The pinned samples are the first 200000 bytes of rcbench's generated
// sample of each kind (a shorter sample is a prefix of a longer one); the
// table's input rows say whether they are.
function pinnedSamples() {
  const dir = tmp('samples');
  const r = spawnSync(rcbench, ['--write-sample', dir], { stdio: ['ignore', 'ignore', 'inherit'] });
  assert.equal(r.status, 0, 'rcbench --write-sample');
  const rows = pinnedRows();
  const samples = {};
  for (const row of rows.filter((x) => x.tool === 'input')) {
    const whole = readFileSync(join(dir, row.sample));
    samples[row.sample] = new Uint8Array(whole.buffer, whole.byteOffset, row.inputBytes);
  }
  return { rows, samples };
}

test('the pinned samples: every stream is the pinned one and the tool\'s', { skip: noTools || (!rcbench && 'RANGEKIT_RCBENCH is not set') }, () => {
  const { rows, samples } = pinnedSamples();
  assert.ok(Object.keys(samples).length >= 4);
  for (const row of rows) {
    const data = samples[row.sample];
    if (row.tool === 'input') {
      assert.equal(fnv1a64(data), row.hash, `generated sample ${row.sample} is not the pinned one`);
      continue;
    }
    // The table pins every method of the library; the package has the
    // tools' (each a native tool of the build), not the static methods'.
    if (!CODERS.includes(row.tool)) {
      assert.ok(!existsSync(join(binDir, row.tool)), `the table's tool ${row.tool} is one of the package's coders`);
      continue;
    }
    const s = rk.encode(row.tool, data);
    const where = `${row.tool} on ${row.sample}`;
    assert.equal(s.length, row.streamBytes, `${where}: stream length`);
    assert.equal(fnv1a64(s), row.hash, `${where}: stream hash`);
    assert.ok(equalBytes(s, toolEncode(row.tool, data)), `${where}: the tool's stream`);
    assert.ok(equalBytes(rk.decode(row.tool, s), data), `${where}: decodes back`);
  }
  for (const c of CODERS) assert.ok(rows.some((r) => r.tool === c), `${c} has pinned rows`);
});

// Inputs of two or three byte values, whose totals pass near 65535 with the
// range close to the total: rcfloat halves its model early there (at symbols
// 65263 and 97755; its trace says so), as the tools' driver does.
const EARLY = [
  { name: 'three values, seed 10', data: fewValues(10, 70000, 3) },
  { name: 'two values, seed 3', data: fewValues(3, 100000, 2) },
];

test('generated inputs through rcfloat\'s early halving: every stream is the tool\'s', { skip: noTools }, () => {
  let early = 0;
  for (const { name, data } of EARLY) {
    early += rk.trace('rcfloat', data).columns.early_halved.reduce((a, b) => a + b, 0);
    for (const c of CODERS) {
      const s = rk.encode(c, data);
      assert.ok(equalBytes(s, toolEncode(c, data)), `${c} on ${name}`);
      assert.ok(equalBytes(rk.decode(c, s), data), `${c} on ${name}: decodes back`);
    }
  }
  assert.ok(early > 0, 'the inputs reach an early halving of rcfloat');
});

test('small inputs of every kind: every stream is the tool\'s', { skip: noTools }, () => {
  for (const [name, data] of Object.entries(INPUTS))
    for (const c of CODERS) assert.ok(equalBytes(rk.encode(c, data), toolEncode(c, data)), `${c} on ${name}`);
});

const corpus = resolve(sourceDir, '..', 'shared', 'corpus');
// Canterbury's files (the Calgary corpus too would double the time for little more).
test('the Canterbury corpus: every stream is the tool\'s', { skip: noTools || (!existsSync(corpus) && `no corpus at ${corpus}`) }, () => {
  const files = [];
  for (const set of ['canterbury']) {
    const d = join(corpus, set);
    if (!existsSync(d)) continue;
    for (const f of readdirSync(d).sort()) if (statSync(join(d, f)).isFile()) files.push(join(d, f));
  }
  assert.ok(files.length > 0, `files under ${corpus}`);
  for (const f of files) {
    const b = readFileSync(f);
    const data = new Uint8Array(b.buffer, b.byteOffset, b.length);
    for (const c of CODERS) {
      const s = rk.encode(c, data);
      assert.ok(equalBytes(s, toolEncode(c, data)), `${c} on ${f}`);
      assert.ok(equalBytes(rk.decode(c, s), data), `${c} on ${f}: decodes back`);
    }
  }
});
