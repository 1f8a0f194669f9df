// The package's surface: the coders and their traits as the registry has
// them, one version with the project, the types' exports all there, and
// arguments checked with errors that say what was wrong.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { CODERS, coderTraits, equalBytes, jsDir, rk, sourceDir } from './support.mjs';

test("coders(): the registry's coders in its order, with their stable ids", () => {
  const registry = readFileSync(join(sourceDir, 'coders', 'registry.hpp'), 'utf8');
  const lines = [...registry.matchAll(/^ *coder_entry<"([a-z0-9_]+)", *\w+, *(\d+)>/gm)].map((m) => [m[1], Number(m[2])]);
  assert.ok(lines.length >= 6, 'registry lines with a name and an id');
  assert.deepEqual(rk.coders().map((c) => [c.name, c.id]), lines);
  assert.ok(Object.isFrozen(rk.coders()) && rk.coders().every(Object.isFrozen));
  for (const c of rk.coders()) {
    assert.equal(c.maxTotal, c.rescaleThreshold, c.name);
    assert.equal(c.rescales, c.lengthLimit === null, c.name);
  }
});

const noTraits = coderTraits ? false : 'no coder_traits program: RANGEKIT_CODER_TRAITS is not set and build/ has none';

test("coders(): every trait as the library's own table has it (coder_traits)", { skip: noTraits }, () => {
  const r = spawnSync(coderTraits, [], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual(rk.coders().map((c) => ({ ...c })), JSON.parse(r.stdout));
});

test("one version: the project's, in the module and in package.json", () => {
  const cmake = readFileSync(join(sourceDir, 'CMakeLists.txt'), 'utf8');
  const v = /project\(\s*rangekit\s+VERSION\s+([0-9.]+)/.exec(cmake)[1];
  assert.equal(rk.version, v);
  assert.equal(JSON.parse(readFileSync(join(sourceDir, 'js', 'package.json'), 'utf8')).version, v);
});

test("the package's licence is the project's", () => {
  assert.equal(readFileSync(join(sourceDir, 'js', 'LICENSE'), 'utf8'), readFileSync(join(sourceDir, 'LICENSE'), 'utf8'));
  assert.equal(JSON.parse(readFileSync(join(sourceDir, 'js', 'package.json'), 'utf8')).license, 'MIT');
});

test('every export the types declare is there, and nothing else', () => {
  const dts = readFileSync(join(jsDir, 'index.d.ts'), 'utf8');
  const declared = [...dts.matchAll(/^export (?:declare )?(?:function|class|const) (\w+)/gm)].map((m) => m[1]).sort();
  assert.deepEqual(Object.keys(rk).sort(), declared);
});

test('a coder by name or by its entry; others refused with the list', () => {
  const data = new Uint8Array([1, 2, 3]);
  for (const c of rk.coders()) assert.ok(equalBytes(rk.encode(c, data), rk.encode(c.name, data)));
  assert.throws(() => rk.encode('rc16', data), (e) => e instanceof RangeError && e.message === `unknown coder 'rc16'; the coders are ${CODERS.join(', ')}`);
  for (const bad of [1, null, undefined, {}, ['rc32']]) assert.throws(() => rk.encode(bad, data), TypeError, String(bad));
});

test('bytes: any ArrayBufferView as it lies in memory, or an ArrayBuffer; not a string', () => {
  const data = Uint8Array.from({ length: 64 }, (_, i) => i * 7);
  const want = rk.encode('rc32', data);
  const inner = new Uint8Array(80);
  inner.set(data, 8);
  for (const view of [data.buffer, new DataView(data.buffer), new Uint32Array(data.buffer), inner.subarray(8, 72), new Uint8ClampedArray(data), Buffer.from(data)])
    assert.ok(equalBytes(rk.encode('rc32', view), want), view.constructor.name);
  assert.ok(equalBytes(rk.decode('rc32', want.buffer), data));
  assert.throws(() => rk.encode('rc32', 'text'), (e) => e instanceof TypeError && /TextEncoder/.test(e.message));
  for (const bad of [[1, 2], null, 5]) assert.throws(() => rk.encode('rc32', bad), TypeError);
  assert.throws(() => rk.decode('rc32', want, 5), TypeError);
  // Results are the caller's own: new arrays, not views of the module's memory.
  const a = rk.encode('rc32', data), b = rk.encode('rc32', data);
  assert.notEqual(a.buffer, b.buffer);
  assert.equal(a.byteOffset, 0);
  assert.equal(a.buffer.byteLength, a.length);
});

test('the errors are classes of their own, with their names', () => {
  for (const [cls, base] of [[rk.StreamError, Error], [rk.OutputLimitError, Error], [rk.SymbolError, RangeError], [rk.CancelledError, Error]]) {
    assert.ok(cls.prototype instanceof base);
  }
  const s = rk.encode('rc32', new Uint8Array(10));
  try {
    rk.decode('rc32', s, { maxOutput: 3 });
    assert.fail('no OutputLimitError');
  } catch (e) {
    assert.equal(e.name, 'OutputLimitError');
    assert.match(String(e), /^OutputLimitError: /);
  }
});
