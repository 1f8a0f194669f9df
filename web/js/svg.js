// What the page's drawings (chart.js, step.js) make their SVG with.

const NS = 'http://www.w3.org/2000/svg';

// An SVG element with these attributes and, if given, this text.
export function el(name, attrs = {}, text = null) {
  const e = document.createElementNS(NS, name);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, String(v));
  if (text != null) e.textContent = text;
  return e;
}

// Empties a drawing, keeping its <title> (what a screen reader says of it).
export function clear(svg) {
  while (svg.lastChild && svg.lastChild.nodeName !== 'title') svg.lastChild.remove();
}
