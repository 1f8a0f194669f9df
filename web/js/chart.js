// The chart of where the bits go, drawn as SVG: each coder's bits above the
// ideal code length, symbol by symbol, and on the right each whole stream's.
// The y axis is linear up to one bit and logarithmic beyond (as matplotlib's
// symlog with linthresh 1), so that coders within a fraction of a bit and
// coders thousands of bits away are both in view.

import { clear, el } from './svg.js';

const LINEAR = 0.6;  // the width of the linear part, in decades

// symlog: v -> its place on the axis, in decades.
function sl(v) {
  const a = Math.abs(v);
  const t = a <= 1 ? a * LINEAR : LINEAR + Math.log10(a);
  return v < 0 ? -t : t;
}

function tickLabel(v) {
  if (v === 0) return '0';
  const a = Math.abs(v);
  const s = a >= 1e4 ? `10${superscript(Math.round(Math.log10(a)))}` : String(a);
  return v < 0 ? `−${s}` : s;
}

function superscript(n) {
  return String(n).split('').map((d) => '⁰¹²³⁴⁵⁶⁷⁸⁹'[Number(d)]).join('');
}

function thousands(v) {
  if (v >= 1e6) return `${(v / 1e6).toLocaleString('en-US', { maximumFractionDigits: 1 })}M`;
  if (v >= 1e4) return `${(v / 1e3).toLocaleString('en-US', { maximumFractionDigits: 0 })}k`;
  return v.toLocaleString('en-US');
}

function niceStep(span, want) {
  const raw = span / want;
  const p = 10 ** Math.floor(Math.log10(raw));
  for (const m of [1, 2, 2.5, 5, 10]) if (m * p >= raw) return m * p;
  return 10 * p;
}

// Drawn at the SVG's own width in pixels, so that its text keeps its size;
// at a phone's width the whole-stream bars are left to the legend.
export function drawChart(svg, data, colorOf = () => '#888', onPick = null) {
  clear(svg);
  const W = Math.max(320, Math.round(svg.clientWidth || 900));
  const bars = W >= 600;
  const H = bars ? Math.min(440, Math.round(W * 0.47)) : 300;
  svg.setAttribute('viewBox', `0 0 ${W} ${H}`);
  const PLOT = { left: bars ? 64 : 52, right: bars ? W - 200 : W - 10, top: bars ? 34 : 18, bottom: H - 58 };
  const BARS = { left: W - 165, right: W - 40 };
  if (!data || !data.lines.length) {
    svg.append(el('text', { x: W / 2, y: H / 2, 'text-anchor': 'middle' }, 'No trace yet'));
    return;
  }
  const lines = data.lines;
  const symbols = Math.max(1, ...lines.map((l) => l.symbols));
  let lo = 0, hi = 1;
  for (const l of lines) {
    for (const v of l.y) { if (v < lo) lo = v; if (v > hi) hi = v; }
    lo = Math.min(lo, l.final);
    hi = Math.max(hi, l.final);
  }
  const yLo = Math.min(-1, sl(lo)) - 0.15, yHi = sl(hi) + 0.3;
  const y = (v) => PLOT.bottom - ((sl(v) - yLo) / (yHi - yLo)) * (PLOT.bottom - PLOT.top);
  const xMax = symbols * 1.01;
  const x = (s) => PLOT.left + (s / xMax) * (PLOT.right - PLOT.left);

  const g = el('g');
  // Grid and y ticks: 0, ±1 and every power of ten in range.
  const ticks = [0];
  for (let p = 0; p < 12; p++) {
    const v = 10 ** p;
    if (sl(v) <= yHi) ticks.push(v);
    if (sl(-v) >= yLo) ticks.push(-v);
  }
  for (const t of ticks) {
    const yy = y(t);
    g.append(el('line', { x1: PLOT.left, x2: PLOT.right, y1: yy, y2: yy, class: t === 0 ? 'zero' : 'grid' }));
    g.append(el('text', { x: PLOT.left - 6, y: yy + 4, 'text-anchor': 'end' }, tickLabel(t)));
    if (bars) {
      g.append(el('line', { x1: BARS.left, x2: BARS.right, y1: yy, y2: yy, class: t === 0 ? 'zero' : 'grid' }));
      g.append(el('text', { x: BARS.right + 4, y: yy + 4 }, tickLabel(t)));
    }
  }
  // x ticks.
  const step = niceStep(symbols, bars ? 6 : 3);
  for (let s = 0; s <= symbols; s += step) {
    const xx = x(s);
    g.append(el('line', { x1: xx, x2: xx, y1: PLOT.top, y2: PLOT.bottom, class: 'grid' }));
    g.append(el('text', { x: xx, y: PLOT.bottom + 16, 'text-anchor': 'middle' }, thousands(s)));
  }
  g.append(el('line', { x1: PLOT.left, x2: PLOT.left, y1: PLOT.top, y2: PLOT.bottom, class: 'axis' }));
  g.append(el('line', { x1: PLOT.left, x2: PLOT.right, y1: PLOT.bottom, y2: PLOT.bottom, class: 'axis' }));
  g.append(el('text', { x: (PLOT.left + PLOT.right) / 2, y: PLOT.bottom + 36, 'text-anchor': 'middle' }, 'symbols coded'));
  g.append(el('text', { x: 14, y: (PLOT.top + PLOT.bottom) / 2, transform: `rotate(-90 14 ${(PLOT.top + PLOT.bottom) / 2})`, 'text-anchor': 'middle' },
    'bits above the ideal code length'));
  svg.append(g);

  // The lines, the coders that stay close to the ideal drawn last so that
  // they are not hidden under the others.
  const order = [...lines.keys()].sort((a, b) => lines[b].worst - lines[a].worst);
  for (const i of order) {
    const l = lines[i];
    let d = '';
    for (let k = 0; k < l.x.length; k++) d += `${k ? 'L' : 'M'}${x(l.x[k]).toFixed(1)},${y(l.y[k]).toFixed(1)}`;
    svg.append(el('path', { d, fill: 'none', stroke: colorOf(l.name), 'stroke-width': 1.6, 'stroke-linejoin': 'round', 'data-coder': l.name }));
    const fx = x(l.x[l.x.length - 1] ?? 0), fy = y(l.final);
    svg.append(el('path', { d: `M${fx},${fy - 5}L${fx + 5},${fy}L${fx},${fy + 5}L${fx - 5},${fy}Z`, fill: colorOf(l.name), stroke: '#fff', 'stroke-width': 0.8 }));
  }

  // Whole streams, one bar each, on the same scale.
  const bw = (BARS.right - BARS.left) / lines.length;
  if (bars) lines.forEach((l, i) => {
    const x0 = BARS.left + i * bw + bw * 0.15;
    const y0 = y(0), y1 = y(l.final);
    svg.append(el('rect', { x: x0, y: Math.min(y0, y1), width: bw * 0.7, height: Math.max(1, Math.abs(y1 - y0)), fill: colorOf(l.name) }));
    const label = `${l.final >= 0 ? '+' : ''}${l.final.toFixed(1)}`;
    const ly = l.final >= 0 ? y1 - 4 - (i % 2) * 11 : y1 + 12 + (i % 2) * 11;
    svg.append(el('text', { x: x0 + bw * 0.35, y: ly, 'text-anchor': 'middle', 'font-size': 10 }, label));
    const nx = x0 + bw * 0.35, ny = PLOT.bottom + 12;
    svg.append(el('text', { x: nx, y: ny, transform: `rotate(45 ${nx} ${ny})`, 'font-size': 11 }, l.name));
  });
  if (bars) svg.append(el('text', { x: (BARS.left + BARS.right) / 2, y: 12, 'text-anchor': 'middle', 'font-size': 11 }, 'whole stream'));

  // The coders that never leave the ideal by a visible amount draw one line
  // along zero: say which they are.
  const close = lines.filter((l) => l.worst < 0.1);
  if (close.length) {
    const worst = Math.max(...close.map((l) => l.worst));
    svg.append(el('text', { x: PLOT.left + 12, y: y(0) - 8, 'font-size': 11 },
      `${close.map((l) => l.name).join(', ')}: within ${worst < 0.01 ? worst.toExponential(0) : worst.toFixed(2)} bit${bars ? ' of the ideal until the flush' : ''}`));
  }

  if (onPick) {
    svg.onclick = (e) => {
      const pt = svg.createSVGPoint();
      pt.x = e.clientX; pt.y = e.clientY;
      const p = pt.matrixTransform(svg.getScreenCTM().inverse());
      if (p.x < PLOT.left || p.x > PLOT.right) return;
      const s = Math.max(0, Math.min(symbols - 1, Math.round(((p.x - PLOT.left) / (PLOT.right - PLOT.left)) * xMax) - 1));
      // The line nearest to the click at that symbol.
      let best = null, dist = Infinity;
      for (const l of lines) {
        let a = 0, b = l.x.length - 1;
        while (a < b) { const m = (a + b) >> 1; if (l.x[m] < s + 1) a = m + 1; else b = m; }
        const dd = Math.abs(y(l.y[a]) - p.y);
        if (dd < dist) { dist = dd; best = l; }
      }
      if (best) onPick(best.name, s);
    };
  }
}
