// The package's surface: the methods and their traits as the registry has
// them, one version with the project, the types' exports all there, and
// arguments checked with errors that say what was wrong.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { CODERS, coderTraits, equalBytes, jsDir, rk, sourceDir, textLike } from './support.mjs';

test("coders(): the registry's methods in its order, with their stable ids", () => {
  const registry = readFileSync(join(sourceDir, 'coders', 'registry.hpp'), 'utf8');
  // A tool's line (coder_entry<"rc32", basic_rc32_coder, 1>) or a static
  // method's (block_entry<"static0-rans4", block_driver<...>, 7>), in the
  // order of coders(): the tools' first.
  const lines = [...registry.matchAll(/^ *(coder|block)_entry<"([a-z0-9_-]+)",.*, *(\d+)>,?$/gm)].map((m) => [m[2], Number(m[3]), m[1] === 'coder']);
  assert.ok(lines.filter((l) => l[2]).length >= 6 && lines.some((l) => !l[2]), 'registry lines of both kinds, with a name and an id');
  assert.deepEqual(rk.coders().map((c) => [c.name, c.id, c.tool]), lines);
  assert.ok(Object.isFrozen(rk.coders()) && rk.coders().every(Object.isFrozen));
  for (const c of rk.coders()) {
    assert.equal(c.maxTotal, c.rescaleThreshold, c.name);
    // The adaptive model's length limit is where halving starts; a static
    // model has neither.
    if (c.family === 'interval') assert.equal(c.rescales, c.lengthLimit === null, c.name);
  }
});

const noTraits = coderTraits ? false : 'no coder_traits program: RANGEKIT_CODER_TRAITS is not set and build/ has none';

test("coders(): every trait as the library's own table has it (coder_traits)", { skip: noTraits }, () => {
  const r = spawnSync(coderTraits, [], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual(rk.coders().map((c) => ({ ...c })), JSON.parse(r.stdout));
});

test('coders(): each method says its family, its model and its block', () => {
  const all = rk.coders();
  assert.deepEqual(new Set(all.map((c) => c.family)), new Set(['interval', 'rans']));
  assert.deepEqual(new Set(all.map((c) => c.model)), new Set(['adaptive-order0', 'static-order0']));
  const tools = all.map((c) => c.tool);
  assert.deepEqual(tools, [...tools].sort((a, b) => Number(b) - Number(a)), 'the tools first');
  for (const c of all) {
    assert.equal(typeof c.blockSize, 'number');
    assert.equal(typeof c.tool, 'boolean');
    // Each tool is the adaptive model with an interval coder; a static model
    // codes blocks and has none of the adaptive model's traits.
    assert.ok(c.tool === (c.family === 'interval') && c.tool === (c.model === 'adaptive-order0') && c.tool === (c.blockSize === 0), c.name);
    if (c.model === 'static-order0') {
      assert.ok(c.blockSize >= 1 << 16 && (c.blockSize & (c.blockSize - 1)) === 0, `${c.name}: block of ${c.blockSize}`);
      assert.deepEqual([c.rescaleThreshold, c.maxTotal, c.rescales, c.lengthLimit, c.halvesEarly, c.trimsTail], [0, 0, false, null, false, false], c.name);
      assert.ok(c.mayRefuse && c.name.startsWith(`static0-${c.family}`), c.name);
    }
  }
  // The same table as the Python module's and the command's: the ids a .rk file names.
  for (const c of all) assert.equal(rk.compress(c, new Uint8Array(1))[5], c.id, c.name);
});

test('sideBits: a static model\'s tables and lengths, nothing for the adaptive model', () => {
  const data = textLike(6, 300000);
  for (const c of rk.coders()) {
    const side = rk.sideBits(c, data), ideal = rk.idealBits(c, data);
    const stream = 8 * rk.encode(c, data).length;
    if (c.blockSize === 0) {
      assert.equal(side, 0, c.name);
      continue;
    }
    const blocks = Math.ceil(data.length / c.blockSize);
    // The stream: tables and lengths, payloads of about the ideal, and the
    // coder's states and each payload's length on top.
    assert.ok(ideal + side <= stream && stream <= ideal + side + 8 * 200 * blocks, `${c.name}: ${stream} bits against ${ideal} + ${side}`);
    assert.ok(8 * 3 * blocks < side && side < 8 * 400 * blocks, `${c.name}: ${side} side bits in ${blocks} blocks`);
    assert.equal(rk.sideBits(c, new Uint8Array(0)), 8, `${c.name}: the end alone`);
    assert.equal(rk.idealBits(c, new Uint8Array(1000)), 0, `${c.name}: one byte value costs nothing but its table`);
  }
  assert.throws(() => rk.sideBits('rc16', data), RangeError);
  assert.throws(() => rk.sideBits('rc32', 'text'), TypeError);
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
