// What a traced run reports: one row per event, handed to a sink.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "trace/registers.hpp"

namespace rk::trace {

// One register column of a run (only the registers of the run's direction).
struct column {
    const char* name;
    role what;
    number::kind kind;
    unsigned bits;  // width of the register's type
};

struct layout {
    std::string_view tool;
    bool decoding;
    coder_shape shape;
    std::vector<column> registers;
};

struct trace_row {
    enum class event : std::uint8_t {
        start,   // after start_coder: the registers and the priming units read
        symbol,  // one narrow_interval
        flush,   // flush_coder and the tail it writes
        stop,    // the run ended early (exit_code says why)
    };
    event what = event::symbol;
    std::uint64_t pos = 0;  // symbol position (stop: the position not coded)
    std::uint32_t symbol = 0, cum = 0, freq = 0, total = 0;
    // symbol: whether the model's counters were halved since the last symbol,
    // making `total` drop. By the model itself when its total passed the
    // threshold at the last update; early when the coder asked for it
    // (must_rescale) before this symbol. Both can happen before one symbol.
    bool model_halved = false, early_halved = false;
    std::uint64_t halved_from = 0;  // the total before the halving(s), when halved
    std::vector<number> before, after;  // per layout register; before is empty for start
    number lower;                       // added to low / taken from code, when known
    number width;                       // the narrowed width before renormalisation, when known
    std::int64_t steps = -1;            // renormalisation steps; -1 where there are none
    std::vector<std::uint8_t> units;    // bytes, or bits (0/1), moved during the event
    std::uint64_t past_end = 0;         // how many of the units (the last ones) lie past the stream's end
    int exit_code = 0;                  // stop
};

struct summary {
    int exit_code = 0;
    std::uint64_t units = 0;     // units moved on the compressed side
    std::uint64_t past_end = 0;  // of those, read past the end of the stream
    std::uint64_t bytes = 0;     // bytes of the stream itself (written, or read from the file)
    bool stopped = false;        // the run was stopped after the window: the counts are of the run so far
};

class row_sink {
public:
    virtual ~row_sink() = default;
    virtual void begin(const layout&) {}
    virtual void row(const trace_row&) = 0;
    virtual void end(const summary&) {}
    // Whether the sink can no longer take rows (its reader has gone, its
    // disk is full): the run then stops.
    virtual bool failed() const { return false; }
};

// Rows of symbols at positions [from, from + count) are reported; the start
// row with the first symbol, the flush row with EOF_SYMBOL's.
struct window {
    std::uint64_t from = 0;
    std::uint64_t count = std::numeric_limits<std::uint64_t>::max();
    bool holds(std::uint64_t pos) const { return pos >= from && pos - from < count; }
};

}  // namespace rk::trace
