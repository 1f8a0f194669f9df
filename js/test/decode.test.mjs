// Decoding: random and damaged streams end as the native decoding of them
// does (the tool's, or rkmethod's for a method without a tool: the same
// bytes, or StreamError where it exits 6), output limits keep what came
// before them, and progress callbacks report and stop.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  CODERS, INFO, STATIC, equalBytes, noTools, random, randomBytes, rk, textLike, toolDecode,
} from './support.mjs';

// The package's outcome of decoding `stream`: the bytes, or 'bad stream'.
function outcome(coder, stream) {
  try {
    return rk.decode(coder, stream);
  } catch (e) {
    if (e instanceof rk.StreamError) return 'bad stream';
    throw e;
  }
}

function agree(coder, stream, what) {
  const mine = outcome(coder, stream);
  const native = toolDecode(coder, stream);
  assert.ok(native.status === 0 || native.status === 6, `${coder} d exits 0 or 6 on ${what}, got ${native.status}`);
  if (native.status === 6) {
    assert.equal(mine, 'bad stream', `${coder} refuses ${what}, as the tool does`);
    assert.ok(INFO[coder].mayRefuse, `${coder} refuses only if it may`);
  } else {
    assert.notEqual(mine, 'bad stream', `${coder} takes ${what}, as the tool does`);
    assert.ok(equalBytes(mine, native.data), `${coder} decodes ${what} to the tool's bytes`);
  }
  return mine === 'bad stream';
}

// Random byte strings, of the lengths where coders prime their registers and
// beyond, and their variants ending in 0xFF (what a decoder reads past the
// end anyway).
function randomStreams() {
  const out = [];
  for (const n of [0, 1, 2, 3, 4, 5, 7, 8, 9, 16, 64, 300])
    for (let seed = 1; seed <= 4; seed++) out.push({ what: `${n} random bytes (seed ${seed})`, stream: randomBytes(1000 * n + seed, n) });
  out.push({ what: 'eight 0xFF bytes', stream: new Uint8Array(8).fill(0xff) });
  out.push({ what: 'eight zero bytes', stream: new Uint8Array(8) });
  return out;
}

test('random streams: the outcome and bytes of the native decoder', { skip: noTools }, () => {
  for (const c of CODERS) {
    let refused = 0;
    for (const { what, stream } of randomStreams()) refused += agree(c, stream, what) ? 1 : 0;
    if (!INFO[c].mayRefuse) assert.equal(refused, 0, `${c} takes every byte string`);
  }
});

// Damage to a real stream: a bit flipped here and there, cut short, a byte
// dropped, and 0xFF appended (which changes nothing for an interval coder,
// which reads 0xFF past the end, and is refused by a static model's, after
// whose end nothing may follow).
test('damaged streams: the outcome and bytes of the native decoder', { skip: noTools }, () => {
  const r = random(99);
  for (const c of CODERS) {
    let refused = 0;
    // Text, and a run of zero bytes, whose stream rcdouble tells from damage more often.
    for (const data of [textLike(7, 5000), new Uint8Array(100)]) {
      const s = rk.encode(c, data);
      const cases = [];
      for (let k = 0; k < 24; k++) {
        const d = s.slice();
        const at = r() % d.length;
        d[at] ^= 1 << (r() % 8);
        cases.push({ what: `the stream with a bit of byte ${at} flipped`, stream: d });
      }
      for (const cut of [1, 2, Math.floor(s.length / 2)])
        cases.push({ what: `the stream less its last ${cut} bytes`, stream: s.slice(0, s.length - cut) });
      const dropped = new Uint8Array(s.length - 1);
      dropped.set(s.subarray(0, 10));
      dropped.set(s.subarray(11), 10);
      cases.push({ what: 'the stream less byte 10', stream: dropped });
      for (const { what, stream } of cases) refused += agree(c, stream, `${what} (of ${data.length} bytes)`) ? 1 : 0;
      const padded = new Uint8Array(s.length + 4).fill(0xff);
      padded.set(s);
      if (INFO[c].family === 'interval') assert.ok(equalBytes(rk.decode(c, padded), data), `${c}: 0xFF appended changes nothing`);
      else assert.ok(agree(c, padded, `the stream with 0xFF appended (of ${data.length} bytes)`), `${c}: 0xFF appended is refused`);
    }
    // The coders that can tell a foreign stream do so for some of these.
    if (INFO[c].mayRefuse) assert.ok(refused > 0, `${c} refuses some of the damaged streams`);
  }
});

test('output limits: the output up to the limit, in OutputLimitError.partial', () => {
  const data = textLike(3, 20000);
  for (const c of CODERS) {
    const s = rk.encode(c, data);
    assert.ok(equalBytes(rk.decode(c, s, { maxOutput: data.length }), data), `${c}: a limit of the output's length`);
    assert.ok(equalBytes(rk.decode(c, s, { maxOutput: null }), data), `${c}: null is no limit`);
    for (const limit of [0, 1, 4095, data.length - 1]) {
      assert.throws(
        () => rk.decode(c, s, { maxOutput: limit }),
        (e) => {
          assert.ok(e instanceof rk.OutputLimitError, `${c}, limit ${limit}: ${e}`);
          assert.equal(e.name, 'OutputLimitError');
          assert.equal(e.limit, limit);
          assert.ok(e.partial instanceof Uint8Array);
          assert.ok(equalBytes(e.partial, data.subarray(0, limit)), `${c}, limit ${limit}: the partial output`);
          assert.match(e.message, new RegExp(`maxOutput = ${limit}\\b`));
          return true;
        },
      );
    }
    // A short stream of a long output: 10^6 zero bytes.
    const zeros = rk.encode(c, new Uint8Array(1000000));
    assert.ok(zeros.length < 2000, `${c}: a million zero bytes in ${zeros.length} bytes`);
    assert.throws(() => rk.decode(c, zeros, { maxOutput: 100000 }), (e) => e instanceof rk.OutputLimitError && e.partial.length === 100000 && e.partial.every((b) => b === 0));
  }
  for (const bad of [-1, 1.5, NaN, Infinity, '10', 2 ** 53])
    assert.throws(() => rk.decode('rc32', rk.encode('rc32', data), { maxOutput: bad }), RangeError, `maxOutput ${String(bad)}`);
});

test('progress: reported every MiB up to the whole, the result unchanged; false cancels', () => {
  const data = randomBytes(11, 2 * 1048576 + 5);
  for (const c of ['rc32', 'rcfloat', ...STATIC]) {
    const calls = [];
    const s = rk.encode(c, data, { onProgress: (done, total) => void calls.push([done, total]) });
    assert.ok(equalBytes(s, rk.encode(c, data)), `${c}: the stream with progress`);
    assert.deepEqual(calls, [0, 1, 2].map((k) => [k * 1048576, data.length]), `${c}: encoding's reports`);
    const back = [];
    assert.ok(equalBytes(rk.decode(c, s, { onProgress: (done, total) => void back.push([done, total]) }), data));
    assert.ok(back.length >= 3 && back.every(([d, t], i) => t === s.length && d <= t && (i === 0 || d >= back[i - 1][0])), `${c}: decoding's reports ${JSON.stringify(back)}`);
    const ideal = [];
    assert.equal(rk.idealBits(c, data, { onProgress: (d) => void ideal.push(d) }), rk.idealBits(c, data));
    assert.equal(ideal.length, 3);

    let n = 0;
    assert.throws(() => rk.encode(c, data, { onProgress: () => ++n < 2 }), (e) => e instanceof rk.CancelledError && e.name === 'CancelledError');
    assert.equal(n, 2, 'no call after the one that cancelled');
    assert.throws(() => rk.decode(c, s, { onProgress: () => false }), rk.CancelledError);
    assert.throws(() => rk.idealBits(c, data, { onProgress: () => false }), rk.CancelledError);
    const side = [];
    assert.equal(rk.sideBits(c, data, { onProgress: (d) => void side.push(d) }), rk.sideBits(c, data));
    if (INFO[c].blockSize) {
      assert.equal(side.length, 3);
      assert.throws(() => rk.sideBits(c, data, { onProgress: () => false }), rk.CancelledError);
    }
    const boom = new Error('from the callback');
    assert.throws(() => rk.decode(c, s, { onProgress: () => { throw boom; } }), (e) => e === boom);
    // The module is left as it was: the next call is whole.
    assert.ok(equalBytes(rk.decode(c, s), data));
  }
  // A short stream of a long output reports as its output grows.
  for (const c of ['rc32', ...STATIC]) {
    const zeros = rk.encode(c, new Uint8Array(5 * 1048576));
    let reports = 0;
    assert.equal(rk.decode(c, zeros, { onProgress: () => void ++reports }).length, 5 * 1048576);
    assert.ok(reports >= 5, `${c}: ${reports} reports while decoding 5 MiB from ${zeros.length} bytes`);
  }
  assert.throws(() => rk.encode('rc32', data, { onProgress: 1 }), TypeError);
});
