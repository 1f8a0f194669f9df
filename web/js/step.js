// The step view's drawings: the coder's interval before and after one
// symbol, and the model's counts.

import { clear, el } from './svg.js';

export function symbolText(s) {
  if (s === 256) return 'EOF';
  const hex = `0x${s.toString(16).toUpperCase().padStart(2, '0')}`;
  if (s === 0x20) return `${hex} (space)`;
  if (s === 0x0a) return `${hex} (newline)`;
  if (s >= 0x21 && s < 0x7f) return `${hex} '${String.fromCharCode(s)}'`;
  return hex;
}

// A register as rctrace shows it: integers in hex (low and code to the
// window's width), counts in decimal, the held byte as -1 while none is
// held, floating-point values in decimal.
export function formatRegister(name, v, windowBits, unit = 'byte') {
  if (v == null) return '–';
  if (typeof v === 'number' && !Number.isInteger(v)) return String(v);
  if (typeof v === 'number' && (name === 'range' || name === 'width' || name === 'code' || name === 'lower') && windowBits > 32 && v > 2 ** 53) return String(v);
  const big = typeof v === 'bigint' ? v : BigInt(v);
  if (name === 'carry' || name === 'pending' || name === 'steps') return big.toString();
  if (name === 'cache') {
    if (big === -1n) return '-1';
    // The bit coder's held bit, or its start-up marker as the register holds it.
    if (big < 0n) return `0x${BigInt.asUintN(32, big).toString(16).toUpperCase()}`;
    return unit === 'bit' ? big.toString() : `0x${big.toString(16).toUpperCase().padStart(2, '0')}`;
  }
  const hex = big.toString(16).toUpperCase();
  if (name === 'low' || name === 'code') return `0x${hex.padStart(Math.ceil(windowBits / 4), '0')}`;
  return `0x${hex}`;
}

function num(v) {
  return typeof v === 'bigint' ? Number(v) : Number(v);
}

// The interval [low, low + width) as a part of the window [0, 2^W), clamped
// into it (a carry pending can take the top end past the window).
function part(low, width, windowBits) {
  const full = 2 ** windowBits;
  const a = Math.max(0, Math.min(1, num(low) / full));
  const b = Math.max(a, Math.min(1, (num(low) + num(width)) / full));
  return { a, b, over: (num(low) + num(width)) / full > 1 };
}

function hexShort(v, bits) {
  return `0x${(typeof v === 'bigint' ? v : BigInt(Math.round(num(v)))).toString(16).toUpperCase().padStart(Math.ceil(bits / 4), '0')}`;
}

// row: the symbol's row of the trace; counts: the model's 257 counters before
// it (null where they are not known). Drawn at the SVG's own width in
// pixels, so that its text keeps its size on a phone.
export function drawInterval(svg, row, counts) {
  clear(svg);
  const VW = Math.max(320, Math.round(svg.clientWidth || svg.parentElement?.clientWidth || 700));
  const narrow = VW < 560;
  const X0 = 6, X1 = VW - 6, SPAN = X1 - X0;
  const W = row.windowBits;
  const full = 2 ** W;
  const b = row.before, a = row.after;
  const encoding = 'low' in b;
  const widthBefore = 'range' in b ? b.range : null;
  const widthAfter = 'range' in a ? a.range : null;
  const accent = '#1f5fbf';
  const unitBits = row.unit === 'bit' ? 1 : 8;

  const text = (x, y, s, attrs = {}) => svg.append(el('text', { x, y, ...attrs }, s));
  const bar = (y, h) => svg.append(el('rect', { x: X0, y, width: SPAN, height: h, fill: '#e9edf3', rx: 3 }));
  const seg = (y, h, p, fill) => {
    const w = Math.max(3, (p.b - p.a) * SPAN);
    svg.append(el('rect', { x: Math.min(X1 - w, X0 + p.a * SPAN), y, width: w, height: h, fill, rx: 2 }));
  };
  const marker = (y, h, v) => {
    const x = X0 + Math.min(1, num(v) / full) * SPAN;
    svg.append(el('line', { x1: x, x2: x, y1: y - 4, y2: y + h + 4, stroke: '#b3261e', 'stroke-width': 2.5 }));
  };
  const zoom = (ya, p, yb, q) => {
    const xa0 = X0 + p.a * SPAN, xa1 = Math.max(X0 + p.b * SPAN, xa0 + 3);
    svg.append(el('path', { d: `M${xa0},${ya}L${xa1},${ya}L${X0 + q.b * SPAN},${yb}L${X0 + q.a * SPAN},${yb}Z`, fill: accent, opacity: 0.09 }));
  };
  // The interval [low, low + width) (decoding: [0, width), the code in it).
  const interval = (regs, width) => (encoding ? part(regs.low, width, W) : { a: 0, b: Math.min(1, num(width) / full), over: false });
  const values = (y, regs, width) => {
    text(X0, y, encoding ? `low ${hexShort(regs.low, W)}` : `code ${hexShort(regs.code, W)}`, { class: 'val' });
    text(X1, y, `width ${formatWidth(width, W)}${narrow ? '' : ` (${fractionText(num(width) / full)} of the window)`}`, { class: 'val', 'text-anchor': 'end' });
  };

  // 1. The window before, with the interval in it.
  const pA = interval(b, widthBefore);
  text(X0, 14, narrow ? `Before: the window [0, 2^${W})` : `Before: the interval in the coder's window [0, 2^${W})`, { class: 'label' });
  bar(22, 18);
  seg(22, 18, pA, encoding ? accent : '#9db7e2');
  if (!encoding) marker(22, 18, b.code);
  values(54, b, widthBefore);

  // 2. The interval cut by the model, the symbol's slice picked out.
  const total = row.total;
  zoom(60, pA, 98, { a: 0, b: 1 });
  text(X0, 84, narrow ? 'Cut by the model: a slice per symbol' : 'The interval, cut by the model\'s counts into one slice per symbol', { class: 'label' });
  const sx = (c) => X0 + (c / total) * SPAN;
  svg.append(el('rect', { x: X0, y: 98, width: SPAN, height: 32, fill: '#dde3ec' }));
  if (counts) {
    let cum = 0;
    for (let s = 0; s < 257; s++) {
      const x = sx(cum), w = (counts[s] / total) * SPAN;
      if (w >= 0.6) svg.append(el('rect', { x, y: 98, width: Math.max(0.5, w - 0.5), height: 32, fill: s % 2 ? '#cdd5e2' : '#e6eaf1' }));
      if (w >= 14 && s !== row.symbol) text(x + w / 2, 119, glyphFor(s), { 'text-anchor': 'middle', 'font-size': 12 });
      cum += counts[s];
    }
  }
  const p1 = { a: row.cum / total, b: (row.cum + row.freq) / total };
  const hw = Math.max(3, (row.freq / total) * SPAN);
  const hx = Math.min(sx(row.cum), X1 - hw);
  svg.append(el('rect', { x: hx, y: 94, width: hw, height: 40, fill: '#f29d38', stroke: '#9a5200', 'stroke-width': 1.2, rx: 2 }));
  const symLabel = glyphFor(row.symbol);
  if (hw >= 18) text(hx + hw / 2, 119, symLabel, { 'text-anchor': 'middle', 'font-size': 14, 'font-weight': 700, fill: '#3d2000' });
  const n = (v) => v.toLocaleString('en-US');
  const slice = `${row.symbol === 256 ? 'EOF' : `'${symLabel}'`}: [${n(row.cum)}, ${n(row.cum + row.freq)}) of ${n(total)}`;
  const mid = hx + hw / 2;
  const half = slice.length * 3.4;
  text(Math.max(X0 + half, Math.min(X1 - half, mid)), 150, slice, { 'text-anchor': 'middle', class: 'val' });

  // 3. The slice is the new interval; renormalising stretches it back.
  const pC = interval(a, widthAfter);
  zoom(156, p1, 198, pC);
  const steps = row.steps;
  const unit = row.unit === 'bit' ? 'bit' : 'byte';
  const stretch = steps > 0 ? `, stretched by 2^${steps * unitBits} (${steps} ${unit}${steps === 1 ? '' : 's'} out)` : steps === 0 ? ', wide enough as it is' : '';
  text(X0, 180, narrow ? `After${steps > 0 ? `: ×2^${steps * unitBits}` : ''}` : `After: the slice is the new interval${stretch}`, { class: 'label' });
  bar(198, 18);
  seg(198, 18, pC, encoding ? accent : '#9db7e2');
  if (!encoding) marker(198, 18, a.code);
  values(230, a, widthAfter);
  if (row.width != null) {
    text(X0, 250, `${narrow ? 'Slice' : 'The slice\'s width before renormalising'}: ${formatWidth(row.width, W)}, about width × ${n(row.freq)} / ${n(total)}`, { 'font-size': 12 });
  }
  svg.setAttribute('viewBox', `0 0 ${VW} 258`);
}

function glyphFor(s) {
  if (s === 256) return 'EOF';
  if (s === 0x20) return '␣';
  if (s === 0x0a) return '↵';
  if (s >= 0x21 && s < 0x7f) return String.fromCharCode(s);
  return s.toString(16).toUpperCase().padStart(2, '0');
}

function formatWidth(v, W) {
  if (v == null) return '–';
  if (typeof v === 'number' && !Number.isInteger(v)) return v.toLocaleString('en-US', { maximumFractionDigits: 3 });
  if (typeof v === 'number' && v >= 2 ** 53) return v.toExponential(6);
  return `0x${(typeof v === 'bigint' ? v : BigInt(v)).toString(16).toUpperCase()}`;
}

function fractionText(f) {
  if (!(f > 0)) return '0';
  if (f >= 0.01) return `${(f * 100).toFixed(f >= 0.1 ? 0 : 1)}%`;
  return `2^${Math.log2(f).toFixed(1)}`;
}

// The model's 257 counters as bars (byte values 0-255, then EOF), the
// symbol being coded in orange.
export function drawModel(svg, counts, row) {
  clear(svg);
  const w = 320, h = 90, top = 16, bottom = 74;
  if (!counts) {
    svg.append(el('text', { x: w / 2, y: h / 2, 'text-anchor': 'middle', 'font-size': 11, fill: '#5b6475' }, 'counts not replayed here'));
    return;
  }
  let max = 1;
  for (let s = 0; s < 257; s++) max = Math.max(max, counts[s]);
  const bw = (w - 8) / 257;
  const scale = (c) => (Math.sqrt(c) / Math.sqrt(max)) * (bottom - top);
  let d = '';
  for (let s = 0; s < 257; s++) {
    if (s === row.symbol) continue;
    const bh = Math.max(0.6, scale(counts[s]));
    d += `M${(4 + s * bw).toFixed(2)},${bottom}v${(-bh).toFixed(2)}h${Math.max(0.5, bw - 0.2).toFixed(2)}v${bh.toFixed(2)}Z`;
  }
  svg.append(el('path', { d, fill: '#7d94ba' }));
  const s = row.symbol;
  const bh = Math.max(2, scale(counts[s]));
  svg.append(el('rect', { x: 4 + s * bw - 1, y: bottom - bh, width: bw + 2, height: bh, fill: '#f29d38', stroke: '#9a5200', 'stroke-width': 0.6 }));
  svg.append(el('line', { x1: 4, x2: w - 4, y1: bottom, y2: bottom, stroke: '#9aa3b2' }));
  for (const [v, label] of [[0, '0x00'], [0x41, 'A'], [0x61, 'a'], [0x80, '0x80'], [256, 'EOF']]) {
    const x = 4 + v * bw + bw / 2;
    svg.append(el('text', { x, y: bottom + 12, 'text-anchor': v === 256 ? 'end' : v === 0 ? 'start' : 'middle', 'font-size': 9, fill: '#5b6475' }, label));
  }
  svg.append(el('text', { x: w - 4, y: 10, 'text-anchor': 'end', 'font-size': 9, fill: '#5b6475' }, `bar height: √count; highest ${max.toLocaleString('en-US')}`));
}
