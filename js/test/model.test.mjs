// A caller's own model behind the interval coders: Encoder and Decoder drive
// the very coder records, so the tools' model's counts give the tools'
// streams, and each call refuses what symbol_encoder and symbol_decoder
// refuse, leaving the coder as it was. A method of another family has no
// such record, and is refused.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { CODERS, INFO, INPUTS, INTERVAL, ToolsModel, equalBytes, modelSteps, textLike } from './support.mjs';
import { rk } from './support.mjs';

// Inputs on which rcfloat never halves early: that belongs to the tools'
// driver, which an Encoder leaves to its caller.
const SHORT = Object.entries(INPUTS).filter(([, v]) => v.length <= 40000);

test("the tools' model through Encoder gives the tools' stream, and Decoder reads it back", () => {
  for (const c of INTERVAL) {
    for (const [label, data] of SHORT) {
      const { cums, freqs, totals } = modelSteps(c, data);
      const want = rk.encode(c, data);
      const many = new rk.Encoder(c);
      many.encodeMany(cums, freqs, totals);
      assert.ok(equalBytes(many.finish(), want), `${c}, ${label}: encodeMany`);
      const one = new rk.Encoder(c);
      const k = Math.min(2000, cums.length);
      for (let i = 0; i < k; i++) one.encode(cums[i], freqs[i], totals[i]);
      one.encodeMany(Array.from(cums.subarray(k)), Array.from(freqs.subarray(k)), Array.from(totals.subarray(k)));
      assert.ok(one.bytesWritten <= want.length);
      assert.ok(equalBytes(one.finish(), want), `${c}, ${label}: encode, then encodeMany of plain arrays`);
      assert.ok(one.finished);

      const m = new ToolsModel(c);
      const dec = new rk.Decoder(c, want);
      const out = [];
      for (;;) {
        const t = dec.target(m.total);
        const [s, cum, freq] = m.find(t);
        dec.consume(cum, freq, m.total);
        if (s === 256) break;
        out.push(s);
        m.update(s);
      }
      assert.ok(equalBytes(Uint8Array.from(out), data), `${c}, ${label}: decoded through the model`);
      assert.ok(dec.bytesRead >= want.length - 8);
      dec.free();
    }
  }
});

test("the 16-bit coders through the tools' model's halvings", () => {
  const data = textLike(5, 150000); // the model halves twice
  for (const c of INTERVAL.filter((x) => INFO[x].rescales && !INFO[x].halvesEarly)) {
    const { cums, freqs, totals } = modelSteps(c, data);
    const e = new rk.Encoder(c);
    e.encodeMany(cums, freqs, totals);
    assert.ok(equalBytes(e.finish(), rk.encode(c, data)), c);
  }
});

// Each refusal, for every coder: the error, its fault, and a coder left as
// it was (the stream made around the refused calls is the stream without them).
const REFUSED = [
  { args: [0, 0, 10], fault: 'freq_zero', message: /freq must be at least 1, got 0/ },
  { args: [5, 6, 10], fault: 'past_total', message: /cum \+ freq must not exceed total: 5 \+ 6 > 10/ },
  { args: [0, 1, 0], fault: 'total_zero', message: /total must be at least 1, got 0/ },
  { args: [4294967295, 1, 1], fault: 'past_total', message: /4294967295 \+ 1 > 1/ },
];

test('Encoder refuses what its coder cannot split, and codes nothing', () => {
  for (const c of INTERVAL) {
    const max = INFO[c].maxTotal;
    const e = new rk.Encoder(c);
    const plain = new rk.Encoder(c);
    assert.equal(e.maxTotal, max);
    assert.equal(e.coder, c);
    e.encode(2, 3, 10);
    plain.encode(2, 3, 10);
    const cases = [...REFUSED];
    if (max < 0xffffffff) // else a count past 32 bits, a RangeError of its own
      cases.push({ args: [0, 1, max + 1], fault: 'total_above_limit', message: new RegExp(`total must not exceed ${max} for ${c}, got ${max + 1}`) });
    for (const { args, fault, message } of cases) {
      assert.equal(e.canEncode(...args), false, `${c} canEncode ${args}`);
      assert.throws(() => e.encode(...args), (err) => err instanceof rk.SymbolError && err instanceof RangeError && err.fault === fault && message.test(err.message), `${c} encode ${args}`);
      assert.throws(() => e.encodeMany([1, args[0]], [1, args[1]], [3, args[2]]), (err) => err instanceof rk.SymbolError && err.fault === fault && err.index === 1 && /^symbol 1 \(none of the call's symbols was coded\)/.test(err.message), `${c} encodeMany ${args}`);
    }
    for (const bad of [-1, 2 ** 32, 1.5, NaN, '1', 1n, undefined]) {
      assert.throws(() => e.encode(0, bad, 10), (err) => err instanceof RangeError && !(err instanceof rk.SymbolError) && /freq must be a whole number in \[0, 2\*\*32 - 1\]/.test(err.message), `${c} freq ${String(bad)}`);
      assert.equal(e.canEncode(0, bad, 10), false);
      assert.throws(() => e.encodeMany([0], [bad], [10]), /freqs\[0\] must be a whole number/);
    }
    assert.throws(() => e.encodeMany([0, 1], [1], [2, 3]), /cums, freqs and totals must have one length, got 2, 1 and 2/);
    assert.throws(() => e.encodeMany(5, [1], [2]), TypeError);
    assert.equal(e.canEncode(0, 1, max), true);
    e.encode(0, 1, max);
    plain.encode(0, 1, max);
    e.encodeMany([], [], []);
    assert.ok(equalBytes(e.finish(), plain.finish()), `${c}: the refused calls coded nothing`);
    for (const call of [() => e.encode(0, 1, 2), () => e.encodeMany([0], [1], [2]), () => e.finish()])
      assert.throws(call, (err) => err instanceof rk.SymbolError && err.fault === 'finished' && /finished/.test(err.message));
    assert.equal(e.canEncode(0, 1, 2), false);
    e.free();
    e.free();
    assert.throws(() => e.encode(0, 1, 2), /freed/);
  }
});

test('rcfloat refuses a width rounded to nothing', () => {
  const e = new rk.Encoder('rcfloat');
  e.encode(0, 256, 65535); // leaves a range just above 65536, barely above the total
  let empty = -1;
  for (let c = 0; c < 65535 && empty < 0; c++) if (!e.canEncode(c, 1, 65535)) empty = c;
  assert.ok(empty >= 0, 'some frequency-1 symbol rounds to nothing');
  assert.throws(() => e.encode(empty, 1, 65535), (err) => err.fault === 'empty_width' && err.message.startsWith(`rcfloat cannot split [${empty}, ${empty + 1}) of 65535 at its present width`));
  e.encode(0, 1, 2);
  const d = new rk.Decoder('rcfloat', e.finish());
  assert.ok(d.target(65535) < 256);
  d.consume(0, 256, 65535);
  assert.equal(d.target(2), 0);
});

test('Decoder checks each step', () => {
  for (const c of INTERVAL) {
    const e = new rk.Encoder(c);
    e.encode(2, 3, 10);
    e.encode(0, 1, 2);
    const d = new rk.Decoder(c, e.finish());
    assert.equal(d.coder, c);
    assert.throws(() => d.consume(2, 3, 10), (err) => err.fault === 'no_target' && /target\(total\), then consume/.test(err.message), `${c}: no target`);
    assert.throws(() => d.target(0), (err) => err.fault === 'total_zero');
    if (INFO[c].maxTotal < 0xffffffff) assert.throws(() => d.target(INFO[c].maxTotal + 1), (err) => err.fault === 'total_above_limit');
    assert.throws(() => d.target(-1), RangeError);
    const t = d.target(10);
    assert.ok(t >= 2 && t < 5, `${c}: target ${t} in [2, 5)`);
    assert.throws(() => d.consume(2, 3, 11), (err) => err.fault === 'other_total' && /found for: 10, got 11/.test(err.message));
    assert.throws(() => d.consume(5, 1, 10), (err) => err.fault === 'target_outside' && err.message === `the target ${t} does not lie in [cum, cum + freq) = [5, 6)`);
    assert.throws(() => d.consume(0, 0, 10), (err) => err.fault === 'freq_zero');
    assert.throws(() => d.consume(8, 3, 10), (err) => err.fault === 'past_total');
    d.consume(2, 3, 10); // the refusals changed nothing
    assert.equal(d.target(2), 0);
    d.consume(0, 1, 2);
  }
});

test('Decoder.target refuses a stream no encoder of the coder can have written', () => {
  for (const c of INTERVAL.filter((x) => INFO[x].mayRefuse)) {
    // A stream the whole-buffer decoder refuses is refused step by step too.
    let refused = null;
    for (let seed = 1; seed < 400 && !refused; seed++) {
      const data = new Uint8Array(100);
      const s = rk.encode(c, data);
      s[seed % s.length] ^= 1 << (seed % 8);
      try {
        rk.decode(c, s);
      } catch (err) {
        if (err instanceof rk.StreamError) refused = s;
      }
    }
    assert.ok(refused, `${c}: some damaged stream is refused`);
    const m = new ToolsModel(c);
    const d = new rk.Decoder(c, refused);
    assert.throws(() => {
      for (;;) {
        const [s, cum, freq] = m.find(d.target(m.total));
        d.consume(cum, freq, m.total);
        if (s === 256) break;
        m.update(s);
      }
    }, (err) => err instanceof rk.StreamError && err.coder === c && new RegExp(`not a stream of ${c}`).test(err.message));
  }
});

test('an Encoder and a Decoder name their coder, free once however often free() is called, and refuse every call after', () => {
  for (const c of INTERVAL) {
    const stream = rk.encode(c, new Uint8Array([1, 2, 3]));
    const objects = [
      [new rk.Encoder(c), [(o) => o.encode(0, 1, 2), (o) => o.finish(), (o) => o.bytesWritten]],
      [new rk.Decoder(c, stream), [(o) => o.target(2), (o) => o.consume(0, 1, 2), (o) => o.bytesRead]],
    ];
    for (const [o, calls] of objects) {
      assert.equal(o.coder, c);
      assert.equal(o.maxTotal, INFO[c].maxTotal);
      o[Symbol.dispose]();
      o.free();
      for (const call of calls) assert.throws(() => call(o), /has been freed/, `${c}: ${o.constructor.name}`);
      assert.equal(o.coder, c, 'the name outlives the handle');
    }
  }
});

test('a method of another family: Encoder and Decoder refuse it with a TypeError that names it', () => {
  const others = CODERS.filter((c) => INFO[c].family !== 'interval');
  assert.ok(others.length > 0, 'methods of another family than interval');
  for (const c of others) {
    const stream = rk.encode(c, new Uint8Array([1, 2, 3]));
    for (const named of [c, INFO[c], { name: c }]) {
      for (const [what, make] of [['Encoder', () => new rk.Encoder(named)], ['Decoder', () => new rk.Decoder(named, stream)]]) {
        assert.throws(make, (err) => {
          assert.ok(err instanceof TypeError, `${c}: ${err}`);
          assert.ok(err.message.startsWith(`${what} needs a coder of the interval family (${INTERVAL.join(', ')}); ${c} is a ${INFO[c].model} model with a ${INFO[c].family} coder`), err.message);
          return true;
        });
      }
    }
    // The module goes on: the method still codes whole buffers, an interval coder still makes an Encoder.
    assert.ok(equalBytes(rk.decode(c, stream), new Uint8Array([1, 2, 3])));
    const e = new rk.Encoder(INTERVAL[0]);
    e.encode(0, 1, 2);
    assert.ok(e.finish().length >= 0);
  }
});
