// The types as a program uses them: what must compile does, and what must
// not is marked @ts-expect-error (tsc fails if such a line compiles).
import {
  CancelledError, Decoder, Encoder, OutputLimitError, StreamError, SymbolError, Trace, coders, decode, encode,
  idealBits, sideBits, trace, version,
} from 'rangekit';
import type { CoderInfo, CoderName, SymbolFault, TraceColumns } from 'rangekit';

const data: Uint8Array = new TextEncoder().encode('abracadabra');
const v: string = version;
const all: readonly CoderInfo[] = coders();
const first: CoderInfo | undefined = all[0];
const name: CoderName | undefined = first?.name;
const limit: number | null | undefined = first?.lengthLimit;
const family: string | undefined = first?.family;
const model: string | undefined = first?.model;
const tool: boolean | undefined = first?.tool;
const block: number | undefined = first?.blockSize;
// The interval coders, by their trait: what Encoder, Decoder and trace take.
const interval: readonly CoderInfo[] = all.filter((c) => c.family === 'interval');
const side: number = sideBits(all[all.length - 1] ?? 'rc32', data, { onProgress: () => true });

const packed: Uint8Array = encode('rc32', data);
encode(all[1] ?? 'rc64', data.buffer);
encode('rcfloat', new DataView(data.buffer), { onProgress: (done: number, total: number) => done < total });
const back: Uint8Array = decode('rc32', packed, { maxOutput: 1 << 20, onProgress: () => {} });
decode('rc32', packed, { maxOutput: null });
decode('rc32', packed, {});
const bits: number = idealBits('acbits', data);
// @ts-expect-error: a string is no bytes
encode('rc32', 'text');
// @ts-expect-error: a coder is named by a string or an entry of coders(), not a number
encode(16, data);
// @ts-expect-error: the entries are read-only
all[0]!.blockSize = 1;
// @ts-expect-error: maxOutput is a number
decode('rc32', packed, { maxOutput: '10' });

try {
  decode('rcfloat', packed);
} catch (e) {
  if (e instanceof OutputLimitError) {
    const partial: Uint8Array = e.partial;
    const n: number = e.limit;
    void [partial, n];
  } else if (e instanceof StreamError) {
    const c: string = e.coder;
    const t: Trace | undefined = e.trace;
    void [c, t];
  } else if (e instanceof CancelledError) {
    const m: string = e.message;
    void m;
  }
}

const enc = new Encoder('rc32');
enc.encode(0, 1, 2);
const ok: boolean = enc.canEncode(0, 1, 2);
enc.encodeMany(new Uint32Array([0]), [1], [2]);
const stream: Uint8Array = enc.finish();
const written: number = enc.bytesWritten;
const done: boolean = enc.finished;
enc.free();
// @ts-expect-error: bigint counts are not taken
enc.encode(0n, 1, 2);
try {
  enc.encode(0, 0, 2);
} catch (e) {
  if (e instanceof SymbolError) {
    const f: SymbolFault = e.fault;
    const i: number | undefined = e.index;
    const r: RangeError = e;
    void [f, i, r];
  }
}

const dec = new Decoder('rc32', stream);
const target: number = dec.target(2);
dec.consume(0, 1, 2);
const read: number = dec.bytesRead;
dec.free();

const t: Trace = trace('rc64', data, { start: 0, count: 10 });
trace('rc64', packed, { decode: true });
const cols: TraceColumns = t.columns;
const pos: Float64Array = cols.pos;
const sym: Uint32Array = t.columns.symbol;
const lower: BigUint64Array | Float64Array = cols.lower;
const low = t.columns['low_before'];
const reg: bigint | number | undefined = t.start['low'];
const unit: 'byte' | 'bit' = t.unit;
const moved: Uint8Array = t.moved;
const n: number = t.length;
// @ts-expect-error: columns are read-only
t.columns.pos = new Float64Array(0);
// @ts-expect-error: decode is a boolean
trace('rc64', packed, { decode: 1 });

void [v, name, limit, family, model, tool, block, interval, side, back, bits, ok, written, done, target, read, pos, sym, lower, low, reg, unit, moved, n];
