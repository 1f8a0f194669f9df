// The rows of a traced run for a binding that keeps them as columns (the
// Python module's and the JavaScript package's trace): what both derive from
// the rows, kept here once. A binding says where each symbol row goes.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "trace/row.hpp"

namespace rk::trace {

class column_rows : public row_sink {
public:
    layout lay;
    summary sum;
    // The start and flush rows, which are no symbols: their registers after
    // the event and how many units each moved.
    std::vector<number> start_regs, flush_regs;
    std::uint64_t start_units = 0, flush_units = 0;

    void begin(const layout& l) final {
        lay = l;
        unit_bits_ = l.shape.unit == unit_kind::byte ? 8 : 1;
        for (std::size_t i = 0; i < l.registers.size(); ++i) {
            const auto& c = l.registers[i];
            if (c.what == role::range || c.what == role::range_minus_one) {
                range_index_ = static_cast<int>(i);
                range_minus_one_ = c.what == role::range_minus_one;
                floating_width_ = c.kind == number::kind::binary32 || c.kind == number::kind::binary64;
            }
        }
        laid_out();
    }

    void row(const trace_row& r) final {
        using ev = trace_row::event;
        units_moved(r.units);
        if (r.what == ev::start) {
            start_regs = r.after;
            start_units = r.units.size();
            return;
        }
        if (r.what == ev::flush) {
            flush_regs = r.after;
            flush_units = r.units.size();
            return;
        }
        if (r.what != ev::symbol) return;
        // What the narrowing took: the units its steps moved out, plus how
        // far the width within the window fell (log2 of before over after).
        // Unknown (NaN) from the first row where the coder does not say.
        if (range_index_ >= 0 && r.steps >= 0) {
            spent_bits_ += static_cast<double>(r.steps) * unit_bits_ + std::log2(width_of(r.before)) - std::log2(width_of(r.after));
        } else {
            spent_bits_ = std::nan("");
        }
        symbol_row(r, std::log2(static_cast<double>(r.total) / r.freq), spent_bits_);
    }

    void end(const summary& s) final { sum = s; }

    // The kind of the lower and width columns: doubles where the coder's
    // width is floating, unsigned integers otherwise.
    number::kind narrowing_kind() const { return floating_width_ ? number::kind::binary64 : number::kind::unsigned_int; }
    unsigned unit_bits() const { return unit_bits_; }

protected:
    // After begin has read the layout: the binding lays out its columns.
    virtual void laid_out() {}
    // Every unit any row moved, start to flush.
    virtual void units_moved(std::span<const std::uint8_t> units) = 0;
    // One symbol row, with the ideal bits of its slice and the bits the
    // coder has taken up to and including it.
    virtual void symbol_row(const trace_row& r, double ideal_bits, double spent_bits) = 0;

private:
    double width_of(const std::vector<number>& regs) const {
        const number& n = regs[static_cast<std::size_t>(range_index_)];
        if (n.floating()) return n.f;
        return static_cast<double>(static_cast<std::uint64_t>(n.u)) + (range_minus_one_ ? 1.0 : 0.0);
    }

    int range_index_ = -1;
    bool range_minus_one_ = false;
    bool floating_width_ = false;
    unsigned unit_bits_ = 8;
    double spent_bits_ = 0;
};

}  // namespace rk::trace
