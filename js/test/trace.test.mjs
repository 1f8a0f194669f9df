// trace() gives rctrace's rows: each column of each symbol, the start and
// flush registers and every unit moved, equal to `rctrace --csv` in both
// directions for every interval coder; windows keep their symbols; a refused
// stream keeps the rows up to the refusal; another family's method has no
// trace.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { CODERS, INFO, INTERVAL, equalBytes, fewValues, noTools, rk, textLike, tmp, tool } from './support.mjs';

// A C99 hexadecimal float as rctrace prints it (0x1.fe01p+15), exactly.
function hexFloat(s) {
  const m = /^(-?)0x([0-9a-f]+)(?:\.([0-9a-f]*))?p([+-]\d+)$/i.exec(s);
  if (!m) return Number(s); // inf, nan
  const frac = m[3] ?? '';
  const mant = Number(BigInt(`0x${m[2]}${frac}`));
  return (m[1] ? -1 : 1) * mant * 2 ** (Number(m[4]) - 4 * frac.length);
}

function integer(s) {
  return s.startsWith('-') ? -BigInt(s.slice(1)) : BigInt(s);
}

function rctraceRows(coder, way, input, extra = []) {
  const f = tmp(`trace-${coder}-${way}`);
  writeFileSync(f, input);
  const r = tool('rctrace', [coder, way, f, '--csv', ...extra]);
  assert.equal(r.status, 0, `rctrace ${coder} ${way}`);
  const lines = r.stdout.toString().trim().split('\n');
  const head = lines[0].split(',');
  // Rows as arrays of fields; ix names the fields' places.
  return { head, ix: Object.fromEntries(head.map((h, i) => [h, i])), rows: lines.slice(1).map((l) => l.split(',')) };
}

function same(a, b) {
  return typeof a === 'number' && typeof b === 'number' ? Object.is(a, b) || a === b : a === b;
}

// A failed check names what differs; the name is made only then (a trace
// has many thousands of rows).
function check(ok, what) {
  if (!ok) assert.fail(what());
}

// Integers print as hex at the register's width: a signed register's
// negative value (acbits' cache) reads as its two's complement there.
function sameRegister(got, want, text) {
  if (same(got, want)) return true;
  if (typeof got === 'bigint' && got < 0n && text.startsWith('0x')) return BigInt.asUintN(4 * (text.length - 2), got) === want;
  return false;
}

// Compares a trace with rctrace's rows.
function compare(t, csv, what) {
  const { ix, rows } = csv;
  const E = ix.event;
  const symbols = rows.filter((r) => r[E] === 'symbol');
  assert.equal(t.length, symbols.length, `${what}: symbol rows`);
  const c = t.columns;
  const unitsField = t.unit === 'bit' ? ix.bits : ix.bytes;
  const unitsOf = (r) => (r[unitsField] ?? '').length / (t.unit === 'bit' ? 1 : 2);
  // Each register column: its place, and how its text reads (a hex float
  // column beside it holds a floating-point register exactly).
  const regs = [];
  for (const reg of t.registers)
    for (const side of ['before', 'after']) {
      const name = `${reg}_${side}`;
      assert.ok(name in ix, `${what}: rctrace has ${name}`);
      regs.push({ name, at: ix[name], hex: ix[`${name}_hex`], col: c[name] });
    }
  const valueOf = (r, g) => (g.hex !== undefined ? hexFloat(r[g.hex]) : integer(r[g.at]));
  const floatLower = c.lower instanceof Float64Array, floatWidth = c.width instanceof Float64Array;
  symbols.forEach((r, i) => {
    const at = () => `${what}, symbol row ${i}`;
    check(c.pos[i] === Number(r[ix.pos]), () => `${at()}: pos`);
    check(c.symbol[i] === (r[ix.symbol] === 'EOF' ? 256 : Number(r[ix.symbol])), () => `${at()}: symbol`);
    for (const k of ['cum', 'freq', 'total']) check(c[k][i] === Number(r[ix[k]]), () => `${at()}: ${k} ${c[k][i]} against ${r[ix[k]]}`);
    const halved = r[ix.halved];
    check(c.model_halved[i] === (halved.includes('model') ? 1 : 0), () => `${at()}: model_halved`);
    check(c.early_halved[i] === (halved.includes('early') ? 1 : 0), () => `${at()}: early_halved`);
    if (halved) check(c.halved_from[i] === Number(r[ix.halved_from]), () => `${at()}: halved_from`);
    for (const g of regs) check(sameRegister(g.col[i], valueOf(r, g), r[g.at]), () => `${at()}: ${g.name} ${g.col[i]} against ${r[g.at]}`);
    const lower = r[ix.lower];
    if (lower !== '') {
      check(c.lower_known[i] === 1, () => `${at()}: lower known`);
      check(same(c.lower[i], floatLower ? Number(lower) : integer(lower)), () => `${at()}: lower ${c.lower[i]} against ${lower}`);
    } else check(c.lower_known[i] === 0, () => `${at()}: lower unknown`);
    const width = r[ix.width];
    if (width !== '') {
      const want = floatWidth ? (ix.width_hex !== undefined ? hexFloat(r[ix.width_hex]) : Number(width)) : integer(width);
      check(same(c.width[i], want), () => `${at()}: width ${c.width[i]} against ${width}`);
    }
    check(c.steps[i] === (r[ix.steps] === '' ? -1 : Number(r[ix.steps])), () => `${at()}: steps`);
    check(c.units[i] === unitsOf(r), () => `${at()}: units`);
    check(c.past_end[i] === Number(r[ix.past_end]), () => `${at()}: past_end`);
  });
  for (const [event, values, units] of [['start', t.start, t.startUnits], ['flush', t.flush, t.flushUnits]]) {
    const r = rows.find((x) => x[E] === event);
    if (!r) continue;
    assert.ok(values, `${what}: ${event} registers`);
    for (const g of regs.filter((x) => x.name.endsWith('_after'))) {
      const reg = g.name.slice(0, -'_after'.length);
      assert.ok(sameRegister(values[reg], valueOf(r, g), r[g.at]), `${what}: ${event} ${reg} ${values[reg]} against ${r[g.at]}`);
    }
    assert.equal(units, unitsOf(r), `${what}: ${event} units`);
  }
  // Every unit of the run, in order.
  const moved = rows.map((r) => r[unitsField] ?? '').join('');
  const want = t.unit === 'bit' ? Uint8Array.from(moved, (b) => Number(b)) : Uint8Array.from(moved.match(/../g) ?? [], (h) => parseInt(h, 16));
  assert.ok(equalBytes(t.moved, want), `${what}: the units moved`);
}

test('trace equals rctrace --csv, both directions, every interval coder', { skip: noTools }, () => {
  // And a three-valued input through one of rcfloat's early halvings (at symbol 65263).
  for (const c of INTERVAL) {
    // The 16-bit coders through a halving (at symbol 65279), the others on less.
    const inputs = [['text', textLike(4, INFO[c].rescales ? 66000 : 8000)]];
    if (INFO[c].halvesEarly) inputs.push(['three values', fewValues(10, 70000, 3)]);
    for (const [name, data] of inputs) {
      const s = rk.encode(c, data);
      const enc = rk.trace(c, data);
      assert.equal(enc.coder, c);
      assert.equal(enc.decoding, false);
      assert.equal(enc.streamBytes, s.length);
      assert.equal(enc.length, data.length + 1);
      compare(enc, rctraceRows(c, 'e', data), `${c} encoding ${name}`);
      const dec = rk.trace(c, s, { decode: true });
      assert.equal(dec.decoding, true);
      compare(dec, rctraceRows(c, 'd', s), `${c} decoding ${name}`);
      if (name === 'three values') assert.ok(enc.columns.early_halved.some((x) => x === 1), `${c}: early halvings in the trace`);
      if (name === 'text' && INFO[c].rescales) assert.ok(enc.columns.model_halved.some((x) => x === 1), `${c}: the model halves in the trace`);
    }
  }
});

test('a window keeps its symbols, as rctrace --from --count shows them', { skip: noTools }, () => {
  const data = textLike(8, 3000);
  for (const c of INTERVAL) {
    const all = rk.trace(c, data);
    const w = rk.trace(c, data, { start: 1000, count: 25 });
    assert.equal(w.length, 25);
    for (const [name, col] of Object.entries(w.columns)) {
      if (name === 'spent_bits') continue; // counted from the window's first symbol
      const whole = all.columns[name].subarray(1000, 1025);
      assert.deepEqual(Array.from(col), Array.from(whole), `${c}: window column ${name}`);
    }
    compare(w, rctraceRows(c, 'e', data, ['--from', '1000', '--count', '25']), `${c} window`);
    assert.equal(rk.trace(c, data, { start: 5000 }).length, 0);
    assert.equal(rk.trace(c, data, { count: 0 }).length, 0);
  }
});

test('where the bits go: ideal_bits is each slice\'s, spent_bits climbs to the stream\'s length', () => {
  const data = textLike(8, 3000);
  for (const c of INTERVAL) {
    const t = rk.trace(c, data);
    const { ideal_bits: ideal, spent_bits: spent, total, freq } = t.columns;
    let sum = 0;
    for (let i = 0; i < t.length; i++) {
      assert.ok(Math.abs(ideal[i] - Math.log2(total[i] / freq[i])) < 1e-12, `${c}: ideal_bits[${i}]`);
      sum += ideal[i];
      assert.ok(Number.isFinite(spent[i]) && (i === 0 || spent[i] > spent[i - 1]), `${c}: spent_bits[${i}] = ${spent[i]}`);
    }
    assert.ok(Math.abs(sum - rk.idealBits(c, data)) < 1e-6 * sum, `${c}: ideal bits add up`);
    // A coder loses a little on each symbol and never gains much; its
    // stream is what it spent, give or take its tail.
    const over = spent[t.length - 1] - sum;
    assert.ok(over > -1e-6 && over < 0.01 * sum, `${c}: spent ${spent[t.length - 1]} against ideal ${sum}`);
    assert.ok(Math.abs(8 * t.streamBytes - spent[t.length - 1]) < 40, `${c}: ${t.streamBytes} stream bytes`);
  }
});

test('a refused stream: StreamError, with the rows up to the refusal', () => {
  for (const c of INTERVAL.filter((x) => INFO[x].mayRefuse)) {
    let refused = null;
    for (let k = 0; k < 400 && !refused; k++) {
      const s = rk.encode(c, new Uint8Array(100));
      s[k % s.length] ^= 1 << (k % 8);
      try {
        rk.decode(c, s);
      } catch (e) {
        if (e instanceof rk.StreamError) refused = s;
      }
    }
    assert.ok(refused, c);
    assert.throws(() => rk.trace(c, refused, { decode: true }), (e) => {
      assert.ok(e instanceof rk.StreamError);
      assert.ok(e.trace instanceof rk.Trace);
      assert.equal(e.coder, c);
      assert.match(e.message, new RegExp(`not a stream of ${c}: the target left the model at symbol ${e.trace.length}$`));
      return true;
    });
  }
});

test('trace arguments', () => {
  assert.throws(() => rk.trace('rc32', new Uint8Array(1), { start: -1 }), /start must be a whole number/);
  assert.throws(() => rk.trace('rc32', new Uint8Array(1), { count: 1.5 }), /count must be a whole number/);
  assert.throws(() => rk.trace('rc32', new Uint8Array(1), { decode: 'yes' }), TypeError);
  const t = rk.trace('rc32', new Uint8Array(1));
  assert.throws(() => t.column('nope'), /no column 'nope'; the columns are pos, symbol/);
  assert.equal(t.column('pos'), t.columns.pos);
});

test('a method of another family has no trace: a TypeError that names it', () => {
  const others = CODERS.filter((c) => INFO[c].family !== 'interval');
  assert.ok(others.length > 0, 'methods of another family than interval');
  for (const c of others) {
    const data = textLike(2, 500);
    for (const [given, opts] of [[data, {}], [rk.encode(c, data), { decode: true }]]) {
      assert.throws(() => rk.trace(INFO[c], given, opts), (err) => err instanceof TypeError &&
        err.message.startsWith(`trace needs a coder of the interval family (${INTERVAL.join(', ')}); ${c} is a ${INFO[c].model} model`));
    }
  }
  assert.equal(rk.trace(INTERVAL[0], textLike(2, 10)).length, 11, 'and the interval coders trace on');
});
