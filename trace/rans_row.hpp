// What a traced run of a rANS method reports (trace/run.hpp): one row per
// event, handed to a sink, in the decoder's order whichever the direction.
//
// For each block of the method's stream (core/block_driver.hpp): a block row,
// its head (the block's length, the model's stored table, the payload's
// length) and its lanes' first states; then a row per symbol, symbol 0
// first. Then the end. A symbol row has the lane that codes it, the symbol
// with its cum and freq in the block's table, and the lane's state before the
// symbol is decoded and after it and its refill, with the 16-bit word the
// refill read, if it read one. Encoding runs the other way (each block
// backwards, each state going from `after` to `before`, the word written just
// before the symbol was coded) and gives the same rows: the encoder's rows
// are gathered a block at a time and shown forwards.
//
// The rows chain: a row's `after` is the `before` of the next row of its
// lane, and every lane ends at the states' lower bound L; a block row's bytes
// (its head and the states), the symbol rows' words and the end's byte,
// in order, are the stream.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "trace/row.hpp"

namespace rk::trace {

struct rans_layout {
    std::string_view method;
    bool decoding = false;
    unsigned lanes = 0;            // states taking the symbols in turn: symbol i goes to lane i mod lanes
    unsigned bits = 0;             // the table's precision: its frequencies sum to 2^bits
    std::uint32_t block_size = 0;  // every block but the last holds this many symbols
    std::uint32_t lower_bound = 0; // L: every state lies in [L, 2^32) between symbols
};

struct rans_row {
    enum class event : std::uint8_t {
        block,   // a block's head and its lanes' first states
        symbol,  // one symbol of a block
        end,     // the end of the stream (a block length of 0)
        stop,    // the run ended early (exit_code and why say why)
    };
    event what = event::symbol;
    std::uint64_t block = 0;  // the block's index (end, stop: how many blocks came before)
    std::uint64_t pos = 0;    // symbol: its place in the whole input; block: its first symbol's; end, stop: the next

    // block
    std::uint32_t length = 0;         // the block's symbols
    std::uint32_t present = 0;        // the byte values its table gives a frequency
    std::uint32_t table_bytes = 0;    // the table's stored size
    std::uint32_t payload_bytes = 0;  // the payload's: the states, 4 bytes each, then the words
    std::uint32_t states = 0;         // min(lanes, length)

    // symbol
    unsigned lane = 0;
    std::uint32_t symbol = 0, cum = 0, freq = 0;
    std::uint32_t before = 0, after = 0;  // the lane's state
    bool word = false;                    // a word was read after the symbol (written before it)
    std::uint16_t word_value = 0;         // it: the low 16 bits of `after`

    // Every row: the bytes of the stream that are the row's, in order. A
    // block row's head and states, a symbol row's word (2 bytes,
    // little-endian), the end's zero byte.
    std::vector<std::uint8_t> bytes;

    // stop
    int exit_code = 0;
    std::string why;  // what was wrong with the stream, for exit 6
};

struct rans_summary {
    int exit_code = 0;
    std::uint64_t bytes = 0;    // bytes of the stream written (encoding) or read (decoding)
    std::uint64_t blocks = 0;   // blocks coded
    std::uint64_t symbols = 0;  // symbols coded
    bool stopped = false;       // the run was stopped after the window: the counts are of the run so far
};

class rans_sink {
public:
    virtual ~rans_sink() = default;
    virtual void begin(const rans_layout&) {}
    virtual void row(const rans_row&) = 0;
    virtual void end(const rans_summary&) {}
    // Whether the sink can no longer take rows: the run then stops (exit 5).
    virtual bool failed() const { return false; }
};

}  // namespace rk::trace
