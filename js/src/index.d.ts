// Types of rangekit, the six coders of the rangekit tools in WebAssembly.
// Every stream is byte for byte the tool's of the same name.

/** Any bytes: a Uint8Array, another ArrayBufferView (its bytes as they lie in memory), or an ArrayBuffer. */
export type Bytes = Uint8Array | ArrayBufferView | ArrayBuffer | SharedArrayBuffer;

/** The coders, in the order of the tools. */
export type CoderName = 'rc32' | 'rc64' | 'rcfloat' | 'rcdouble' | 'acbits' | 'rcnocarry';

/** One coder of the suite, its limits and traits. */
export interface CoderInfo {
  readonly name: CoderName;
  /** A number that never changes between versions: rc32 1, rc64 2, rcfloat 3, rcdouble 4, acbits 5, rcnocarry 6. */
  readonly id: number;
  /** The tools' model halves its counters whenever their total exceeds this. */
  readonly rescaleThreshold: number;
  /** The largest total the coder splits: the bound Encoder and Decoder check (the same number). */
  readonly maxTotal: number;
  /** Halving is part of ordinary use (a 16-bit model) rather than a guard past a length limit. */
  readonly rescales: boolean;
  /** The longest input the tools' model codes with its counters only growing; null where it halves in ordinary use. */
  readonly lengthLimit: number | null;
  /** The coder may ask the model to halve before a symbol (rcfloat). */
  readonly halvesEarly: boolean;
  /** Some byte strings are no stream of this coder (StreamError). */
  readonly mayRefuse: boolean;
  /** No stream ends with 0xFF, and an empty input gives an empty stream. */
  readonly trimsTail: boolean;
}

/** A coder by its name or by its entry of coders(). */
export type Coder = CoderName | CoderInfo | { readonly name: string };

/**
 * Called every MiB of a whole-buffer call with the bytes done so far and in
 * all (for decoding: of the stream). Returning false stops the call, which
 * then throws CancelledError. An exception it throws ends the call and is
 * passed on.
 */
export type ProgressCallback = (done: number, total: number) => boolean | void;

export interface EncodeOptions {
  onProgress?: ProgressCallback;
}

export interface DecodeOptions {
  /** At most this many bytes of output; more throws OutputLimitError. Default: no limit. */
  maxOutput?: number | null;
  onProgress?: ProgressCallback;
}

/** The project's version, which the module was built from. */
export const version: string;

/** Every coder of the suite, in the order of the tools (frozen). */
export function coders(): readonly CoderInfo[];

/** The stream the tool `coder` writes for `data`. */
export function encode(coder: Coder, data: Bytes, options?: EncodeOptions): Uint8Array;

/**
 * The bytes `stream` decodes to. Throws StreamError where no encoder of
 * `coder` can have written the stream, and OutputLimitError (holding the
 * output up to the limit) where it decodes to more than maxOutput bytes: a
 * short stream may expand enormously (10**9 zero bytes encode to about 750).
 */
export function decode(coder: Coder, stream: Bytes, options?: DecodeOptions): Uint8Array;

/**
 * The ideal code length of `data` in bits under the coder's own model: the
 * sum of log2(total / freq) over every symbol the model hands the coder, the
 * end-of-stream symbol included. A stream exceeds it only by what the coder
 * itself loses.
 */
export function idealBits(coder: Coder, data: Bytes, options?: EncodeOptions): number;

/** The bytes are no stream of this coder: no encoder of it can have written them. */
export class StreamError extends Error {
  readonly name: 'StreamError';
  /** The coder's name. */
  readonly coder: string;
}

/** Decoding would write more than maxOutput bytes. */
export class OutputLimitError extends Error {
  readonly name: 'OutputLimitError';
  /** The first `limit` bytes of the output. */
  readonly partial: Uint8Array;
  readonly limit: number;
}

/** Why an Encoder or a Decoder refused a call. */
export type SymbolFault =
  | 'freq_zero'
  | 'past_total'
  | 'total_zero'
  | 'total_above_limit'
  | 'empty_width'
  | 'no_target'
  | 'other_total'
  | 'target_outside'
  | 'finished';

/** A call the coder cannot carry out; the coder is left as it was. */
export class SymbolError extends RangeError {
  readonly name: 'SymbolError';
  readonly fault: SymbolFault;
  /** encodeMany: the symbol refused (none of the call's symbols was coded). */
  readonly index?: number;
}

/** An onProgress callback returned false. */
export class CancelledError extends Error {
  readonly name: 'CancelledError';
}

/** Counts for encodeMany: a Uint32Array, or whole numbers in [0, 2**32 - 1]. */
export type Counts = Uint32Array | ArrayLike<number>;

/**
 * Codes the symbols of your own model with a coder of the suite: the very
 * coder records the tools use, so with the tools' model's counts the stream
 * is the tool's. Every call checks its arguments against what the coder can
 * split (freq >= 1, cum + freq <= total, 1 <= total <= maxTotal; for rcfloat
 * a width left after rounding) and throws SymbolError naming the bound,
 * coding nothing. Counts outside [0, 2**32 - 1] or not whole are a RangeError.
 */
export class Encoder {
  constructor(coder: Coder);
  /** Codes the symbol [cum, cum + freq) of total. */
  encode(cum: number, freq: number, total: number): void;
  /** Whether encode would take this symbol now (rcfloat's width depends on the coder's state). */
  canEncode(cum: number, freq: number, total: number): boolean;
  /** Codes the symbols of three arrays of one length: all of them, or on a refusal none (SymbolError.index says which). */
  encodeMany(cums: Counts, freqs: Counts, totals: Counts): void;
  /** Flushes the coder and returns the stream; later calls throw SymbolError 'finished'. */
  finish(): Uint8Array;
  readonly finished: boolean;
  /** Bytes of the stream written so far (the coder holds some back until no carry can reach them). */
  readonly bytesWritten: number;
  readonly coder: string;
  readonly maxTotal: number;
  /** Gives the module's memory back now rather than when the encoder is garbage; later calls throw. */
  free(): void;
}

/**
 * Decodes a stream made by an Encoder of the same coder and model. For each
 * symbol: t = target(total); your model finds the symbol whose
 * [cum, cum + freq) holds t; consume(cum, freq, total).
 */
export class Decoder {
  constructor(coder: Coder, stream: Bytes);
  /** The target in [0, total); StreamError where no encoder of the coder wrote this stream. Asking again starts the step afresh. */
  target(total: number): number;
  /** Narrows to the symbol that holds the last target, of the same total. */
  consume(cum: number, freq: number, total: number): void;
  /** Bytes of the stream taken in so far (past its end the coder reads 0xFF). */
  readonly bytesRead: number;
  readonly coder: string;
  readonly maxTotal: number;
  free(): void;
}
