// .rk files: compress writes the rangekit command's file byte for byte, for
// every coder and block size; decompress reads the command's files back,
// and refuses a damaged one with the message the command gives for it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { CODERS, binDir, equalBytes, random, randomBytes, rk, textLike } from './support.mjs';

const command = process.env.RANGEKIT_COMMAND ?? (binDir ? join(binDir, 'rangekit') : null);
const noCommand = command && existsSync(command) ? false : `no rangekit command to compare with (${command ?? 'RANGEKIT_BIN_DIR is not set'})`;

// The command over standard input and output: its exit code, output and message.
function run(args, input) {
  const r = spawnSync(command, ['-q', ...args], { input, maxBuffer: 1 << 30 });
  return { status: r.status, out: new Uint8Array(r.stdout), err: r.stderr.toString() };
}

const INPUTS = [
  ['empty', new Uint8Array(0)],
  ['text', textLike(21, 30000)],
  ['random', randomBytes(22, 9000)],
];

test("compress writes the command's file, and decompress reads it back", { skip: noCommand }, () => {
  for (const c of CODERS)
    for (const [name, data] of INPUTS)
      for (const blockSize of [undefined, 4096, 1024]) {
        const what = `${c}, ${name}, block size ${blockSize ?? 'default'}`;
        const mine = rk.compress(c, data, { blockSize });
        const theirs = run(['-c', `--coder=${c}`, ...(blockSize ? ['-B', String(blockSize)] : [])], data);
        assert.equal(theirs.status, 0, `${what}: rangekit -c`);
        assert.ok(equalBytes(mine, theirs.out), `${what}: the command's file`);
        assert.ok(equalBytes(rk.decompress(mine), data), `${what}: decompress`);
      }
});

test("a damaged file: FileError with the command's message", { skip: noCommand }, () => {
  const r = random(5);
  for (const c of ['rc32', 'rcfloat', 'rcnocarry']) {
    const data = textLike(23, 20000);
    const file = rk.compress(c, data, { blockSize: 4096 });
    const cases = [['the first 3 bytes', file.subarray(0, 3)], ['all but the last byte', file.subarray(0, file.length - 1)], ['a byte more', Uint8Array.from([...file, 0])], ['a bare stream', rk.encode(c, data)]];
    for (let k = 0; k < 12; k++) {
      const d = file.slice();
      const at = r() % d.length;
      d[at] ^= 1 << (r() % 8);
      cases.push([`a bit of byte ${at} flipped`, d]);
    }
    for (const [what, bad] of cases) {
      const theirs = run(['-d', '-c'], bad);
      assert.throws(() => rk.decompress(bad), (e) => {
        assert.ok(e instanceof rk.FileError, `${c}, ${what}: ${e}`);
        assert.equal(theirs.status, 1, `${c}, ${what}: the command refuses it too`);
        assert.ok(theirs.err.includes(e.message), `${c}, ${what}: the command says ${JSON.stringify(theirs.err)}, the package ${JSON.stringify(e.message)}`);
        assert.match(e.fault, /^[a-z_]+$/);
        return true;
      });
    }
  }
});

test('limits and arguments', () => {
  const data = textLike(24, 10000);
  const file = rk.compress('rc64', data);
  assert.ok(equalBytes(rk.decompress(file, { maxOutput: data.length }), data));
  assert.throws(() => rk.decompress(file, { maxOutput: data.length - 1 }), (e) => e instanceof rk.FileError && e.fault === 'output_limit');
  assert.throws(() => rk.decompress(new Uint8Array(0)), (e) => e.fault === 'empty');
  assert.throws(() => rk.decompress(rk.encode('rc64', data)), (e) => e.fault === 'not_rk');
  for (const bad of [0, -1, 1.5, rk.fileLimits.maxBlockSize + 1, '4096'])
    assert.throws(() => rk.compress('rc64', data, { blockSize: bad }), RangeError, String(bad));
  assert.ok(rk.compress('rc64', data, { blockSize: rk.fileLimits.maxBlockSize }).length > 0);
  assert.equal(rk.fileLimits.defaultBlockSize, 4 << 20);
  assert.throws(() => rk.compress('rc99', data), RangeError);
  // Block sizes below the command's least (1K) are the library's to take.
  for (const c of CODERS)
    for (const blockSize of [1, 1000, 3000])
      assert.ok(equalBytes(rk.decompress(rk.compress(c, data.subarray(0, 3000), { blockSize })), data.subarray(0, 3000)), `${c}, ${blockSize}`);
});
