// The page's built-in inputs. The generated ones are the same bytes on every
// run and every browser (a seeded xorshift generator), so a stream of a sample
// can be checked against the native tool's stream of the same bytes.

const PARAGRAPH = `A range coder keeps an interval, a low end and a width, inside a window of
fixed size. For every symbol the model tells it three numbers: the count of
all symbols below this one, the symbol's own count, and the total. The coder
cuts the interval into slices in proportion to those counts and keeps the
slice of the symbol it is coding. Frequent symbols own wide slices and narrow
the interval a little; rare ones own thin slices and narrow it a lot. When the
width has fallen below the bottom of the window, the top byte of the low end
can no longer change (or can change only by a carry), so it leaves for the
stream and the interval is stretched by 256. The stream is, in the end, one
long number inside the final interval: about log2(total / count) bits for
every symbol, which is as close to the model's ideal as arithmetic allows.
`;

// xorshift32: small, fast and the same everywhere.
function generator(seed) {
  let x = seed >>> 0 || 1;
  return () => {
    x ^= x << 13; x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5; x >>>= 0;
    return x;
  };
}

const WORDS = ('the of and to in a is that for it as was with be by on not he this are or his from at which ' +
  'but have an they you were her she there been one all we their has would when if so no what up out them ' +
  'interval width model symbol coder stream carry byte window total count range narrow bits ideal').split(' ');

function text(n, seed) {
  const next = generator(seed);
  const out = new Uint8Array(n);
  const enc = new TextEncoder();
  const words = WORDS.map((w) => enc.encode(w));
  let i = 0;
  let sentence = 0;
  while (i < n) {
    // Zipf-like: the k-th word about 1/k as often as the first.
    const r = (next() % 1000000) / 1000000;
    const k = Math.min(words.length - 1, Math.floor(Math.exp(r * Math.log(words.length + 1))) - 1);
    let w = words[k];
    if (sentence === 0 && i < n) { out[i] = w[0] - 32; w = w.subarray(1); i++; }
    for (let j = 0; j < w.length && i < n; j++) out[i++] = w[j];
    sentence++;
    const end = next() % 12 === 0;
    if (i < n) out[i++] = end ? 0x2e : 0x20;
    if (end) { if (i < n) out[i++] = next() % 4 === 0 ? 0x0a : 0x20; sentence = 0; }
  }
  return out;
}

function skewed(n, seed) {
  const next = generator(seed);
  const out = new Uint8Array(n);
  // Geometric: byte k with probability about 2^-(k+1), so a few values dominate.
  for (let i = 0; i < n; i++) out[i] = Math.min(255, Math.clz32(next() | 1));
  return out;
}

function runs(n, seed) {
  const next = generator(seed);
  const out = new Uint8Array(n);
  let i = 0;
  while (i < n) {
    const v = next() & 0xff;
    const len = 1 + (next() % 300);
    for (let j = 0; j < len && i < n; j++) out[i++] = v;
  }
  return out;
}

function random(n, seed) {
  const next = generator(seed);
  const out = new Uint8Array(n);
  for (let i = 0; i + 4 <= n; i += 4) {
    const v = next();
    out[i] = v; out[i + 1] = v >>> 8; out[i + 2] = v >>> 16; out[i + 3] = v >>> 24;
  }
  for (let i = n & ~3; i < n; i++) out[i] = next();
  return out;
}

const MiB = 1 << 20;

// name -> { label, size, make() }: what the sample menu offers.
export const SAMPLES = {
  abracadabra: { label: 'abracadabra (11 bytes)', size: 11, make: () => new TextEncoder().encode('abracadabra') },
  paragraph: { label: 'A paragraph on range coding', size: new TextEncoder().encode(PARAGRAPH).length,
    make: () => new TextEncoder().encode(PARAGRAPH) },
  text: { label: 'Generated text, 1 MiB', size: MiB, make: () => text(MiB, 1) },
  skewed: { label: 'Skewed bytes, 1 MiB', size: MiB, make: () => skewed(MiB, 2) },
  runs: { label: 'Long runs, 1 MiB', size: MiB, make: () => runs(MiB, 3) },
  random: { label: 'Random bytes, 1 MiB', size: MiB, make: () => random(MiB, 4) },
  big: { label: 'Generated text, 100 MB (runs in the background)', size: 100e6, make: () => text(100e6, 5) },
};

export function makeSample(name) {
  const s = SAMPLES[name];
  if (!s) throw new Error(`no sample called ${name}`);
  return s.make();
}
