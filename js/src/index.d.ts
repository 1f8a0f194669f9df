// Types of rangekit, the methods of the rangekit library in WebAssembly.
// Every stream of a tool's method is byte for byte the tool's of the same
// name; the static methods' are the library's.

/** Any bytes: a Uint8Array, another ArrayBufferView (its bytes as they lie in memory), or an ArrayBuffer. */
export type Bytes = Uint8Array | ArrayBufferView | ArrayBuffer | SharedArrayBuffer;

/** A method's name, as coders() lists them ('rc32', 'static0-rans4', ...). */
export type CoderName = string;

/**
 * One method of the suite, a model with a coder, its traits and limits. The
 * fields from rescaleThreshold to halvesEarly, and trimsTail, are the
 * adaptive model's and the interval coders': a static method has 0, false
 * or null there.
 */
export interface CoderInfo {
  readonly name: CoderName;
  /** The method's number in .rk files, which never changes between versions. */
  readonly id: number;
  /** The coder's family: 'interval' (the tools' coders; Encoder, Decoder and trace take these) or 'rans'. */
  readonly family: string;
  /** The model: 'adaptive-order0' (the tools') or 'static-order0' (a table per block, stored in the stream). */
  readonly model: string;
  /** A rangekit tool of this name writes the same bare stream. */
  readonly tool: boolean;
  /** A static model's block: every block but the last holds this many bytes; 0 for the adaptive model. */
  readonly blockSize: number;
  /** The tools' model halves its counters whenever their total exceeds this. */
  readonly rescaleThreshold: number;
  /** The largest total the coder splits: the bound Encoder and Decoder check (the same number). */
  readonly maxTotal: number;
  /** Halving is part of ordinary use (a 16-bit model) rather than a guard past a length limit. */
  readonly rescales: boolean;
  /** The longest input the tools' model codes with its counters only growing; null where it halves in ordinary use, or has no such model. */
  readonly lengthLimit: number | null;
  /** The coder may ask the model to halve before a symbol (rcfloat). */
  readonly halvesEarly: boolean;
  /** Some byte strings are no stream of this method (StreamError). */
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

/** Every method of the suite, the tools' in their order, then the static ones (frozen). */
export function coders(): readonly CoderInfo[];

/** The stream of `data` under the method `coder`: for a tool's method, the stream the tool writes. */
export function encode(coder: Coder, data: Bytes, options?: EncodeOptions): Uint8Array;

/**
 * The bytes `stream` decodes to. Throws StreamError where no encoder of
 * `coder` can have written the stream, and OutputLimitError (holding the
 * output up to the limit) where it decodes to more than maxOutput bytes: a
 * short stream may expand enormously (10**9 zero bytes encode to about 750).
 */
export function decode(coder: Coder, stream: Bytes, options?: DecodeOptions): Uint8Array;

/**
 * The ideal code length of `data` in bits under the method's own model: the
 * adaptive model's sum of log2(total / freq) over every symbol it hands the
 * coder, the end-of-stream symbol included; a static model's, each block's
 * bytes under the block's table. A stream exceeds idealBits + sideBits only
 * by what the coder itself loses.
 */
export function idealBits(coder: Coder, data: Bytes, options?: EncodeOptions): number;

/**
 * The bits the method's stream of `data` spends describing its model: a
 * static model's tables, block lengths and end; 0 for the adaptive model,
 * which the decoder rebuilds from the symbols.
 */
export function sideBits(coder: Coder, data: Bytes, options?: EncodeOptions): number;

/** The bytes are no stream of this coder: no encoder of it can have written them. */
export class StreamError extends Error {
  readonly name: 'StreamError';
  /** The coder's name. */
  readonly coder: string;
  /** From trace(): the rows up to the refusal. */
  readonly trace?: Trace;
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
 * Codes the symbols of your own model with an interval coder of the suite
 * (another method is a TypeError): the very coder records the tools use, so
 * with the tools' model's counts the stream is the tool's. Every call checks its arguments against what the coder can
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
 * Decodes a stream made by an Encoder of the same coder and model (an
 * interval coder; another method is a TypeError). For each symbol:
 * t = target(total); your model finds the symbol whose [cum, cum + freq)
 * holds t; consume(cum, freq, total).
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

/** A register's value: integers exactly, as BigInts; floating-point registers as numbers. */
export type RegisterValue = bigint | number;

/** The columns every trace has; each register adds <name>_before and <name>_after. */
export interface TraceColumns {
  /** The symbol's position in the plain bytes. */
  readonly pos: Float64Array;
  /** The symbol, 256 for the end of the stream. */
  readonly symbol: Uint32Array;
  /** The model's counts handed to the coder. */
  readonly cum: Uint32Array;
  readonly freq: Uint32Array;
  readonly total: Uint32Array;
  /** 1 where the model's counters were halved before this symbol: by the model at its threshold, or early at the coder's request. */
  readonly model_halved: Uint8Array;
  readonly early_halved: Uint8Array;
  /** The total before the halving, where there was one. */
  readonly halved_from: Float64Array;
  /** What the narrowing added to low (or took from code), and the width before renormalisation; floating-point coders as numbers. */
  readonly lower: BigUint64Array | Float64Array;
  readonly lower_known: Uint8Array;
  readonly width: BigUint64Array | Float64Array;
  readonly width_known: Uint8Array;
  /** Renormalisation steps, -1 where unknown. */
  readonly steps: Int32Array;
  /** Units (bytes; bits for acbits) the narrowing moved on the compressed side, and how many of them lay past the stream's end. */
  readonly units: Uint32Array;
  readonly past_end: Uint32Array;
  /** The symbol's ideal cost, log2(total / freq). */
  readonly ideal_bits: Float64Array;
  /** The bits the stream had spent once this symbol was coded; spent_bits[i] minus the running sum of ideal_bits is the coder's overhead. */
  readonly spent_bits: Float64Array;
  /** <register>_before and <register>_after: BigUint64Array (BigInt64Array for a signed one) or Float64Array. */
  readonly [register: string]: BigUint64Array | BigInt64Array | Float64Array | Uint32Array | Int32Array | Uint8Array;
}

/** A coder's work, rctrace's rows, one entry per symbol in each column, the end-of-stream symbol last. */
export class Trace {
  readonly coder: string;
  readonly decoding: boolean;
  /** What the coder moves: 'byte', or 'bit' (acbits). */
  readonly unit: 'byte' | 'bit';
  readonly windowBits: number;
  /** The registers of the run's direction, in order. */
  readonly registers: readonly string[];
  readonly columns: TraceColumns;
  /** The registers after start-up, and the units it moved (when decoding, the priming reads). */
  readonly start: Readonly<Record<string, RegisterValue>>;
  readonly startUnits: number;
  /** The registers after the flush (null when decoding, or when the run stopped at the window). */
  readonly flush: Readonly<Record<string, RegisterValue>> | null;
  readonly flushUnits: number;
  /** Every unit of the run in order: bytes, or 0/1 bits. */
  readonly moved: Uint8Array;
  /** The stream's length in bytes. */
  readonly streamBytes: number;
  /** The number of symbol rows. */
  readonly length: number;
  /** One column by name; RangeError for another name. */
  column(name: string): TraceColumns[string];
}

export interface TraceOptions {
  /** Trace decoding: `data` is a stream. Default false. */
  decode?: boolean;
  /** Keep the symbols at positions [start, start + count); with a count the run stops there. */
  start?: number;
  count?: number | null;
}

/**
 * Runs the tool's own driver, model and coder over `data` and returns its
 * rows, as rctrace prints them: an interval coder's only (another method is
 * a TypeError). A stream the coder refuses throws StreamError
 * whose `trace` holds the rows up to the refusal. Each symbol kept takes
 * 110 to 180 bytes (rcnocarry's two registers, acbits' six): give a count for long inputs.
 */
export function trace(coder: Coder, data: Bytes, options?: TraceOptions): Trace;

/** A .rk file's fault, as the library names it. */
export type FileFault =
  | 'empty'
  | 'not_rk'
  | 'version'
  | 'header'
  | 'coder'
  | 'block_size'
  | 'truncated'
  | 'frame_length'
  | 'frame_check'
  | 'stream'
  | 'end'
  | 'content_check'
  | 'trailing_data'
  | 'output_limit';

/** A .rk file that cannot be read; the message says what is wrong, for "FILE: <message>". */
export class FileError extends Error {
  readonly name: 'FileError';
  readonly fault: FileFault;
}

/** The block sizes of .rk files: what compress takes by default, and the largest there may be. */
export const fileLimits: { readonly defaultBlockSize: number; readonly maxBlockSize: number };

export interface CompressOptions {
  /** Bytes of input per frame, 1 to fileLimits.maxBlockSize; default fileLimits.defaultBlockSize. */
  blockSize?: number | null;
}

/**
 * A .rk file of `data`: each block's stream of the method in the checked
 * container the rangekit command writes and reads, byte for byte its file.
 * A blockSize out of range is a RangeError.
 */
export function compress(coder: Coder, data: Bytes, options?: CompressOptions): Uint8Array;

export interface DecompressOptions {
  /** Refuse (FileError 'output_limit') a file that declares more content than this, before decoding any of it. */
  maxOutput?: number | null;
}

/** The content of a .rk file, whose header names its coder; FileError where it cannot be read. */
export function decompress(file: Bytes, options?: DecompressOptions): Uint8Array;
