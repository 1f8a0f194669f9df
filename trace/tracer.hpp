// The observer of a traced run and what it works out from what it sees.
//
// The tracer never looks inside narrow_interval. It snapshots the listed
// registers after start_coder and after every narrow_interval, counts the
// units the tap saw moving in between, and derives the rest:
//
//   steps   decoding: one unit is read per renormalisation step. Encoding
//           without carry resolution: one unit is written per step.
//           Encoding with carry resolution (cache and pending listed): a
//           step either adds one unit to the held run, or resolves, writing
//           the held unit (if one is held) and the run and taking a new held
//           unit. Over a narrowing with N units written,
//             steps = N - pending_before + pending_after
//                     + unheld(cache_before) - unheld(cache_after),
//           unheld(c) being how many resolves are still to come before a
//           unit is held: 1 while no byte is held (cache -1), and for the bit
//           coder's marker 2, then 1, then 0.
//   lower   the code value so far is the number D * 2^W + carry * 2^W + window,
//           D being the units shifted out of the window (written, held, and
//           the held run of all-ones units). The narrowing adds lower to it
//           and the steps multiply it by base^steps, so
//             lower = V_after / base^steps - V_before,
//           which only needs the last steps + 1 units of D. A decoder takes
//           lower from code and shifts the units read in below it:
//             lower = code_before - (code_after - units read) / base^steps.
//           An encoder without carry resolution writes the top of low as it
//           leaves: low + lower is the units written followed by low_after.
//   width   range_after / base^steps, where steps only scale the width. A
//           floating-point width is scaled back with ldexp: a step multiplies
//           it by 256 exactly (a power of two, far from overflow), so the
//           fractional width before renormalisation comes back exactly and
//           none of the coder's rounded arithmetic is redone here.
//   halved  the driver reports an early halving (must_rescale) itself. The
//           model's own halving, inside its update, is inferred from one rule
//           of the model the tracer relies on: the total grows by exactly one
//           per byte coded, so a total other than the last one plus one was
//           halved at the threshold (a halving always lowers a total above it).
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "trace/registers.hpp"
#include "trace/row.hpp"
#include "trace/tap.hpp"

namespace rk::trace {

template <class Coder>
class tracer {
    static_assert(has_trace_entry<Coder>, "no trace entry for this coder: write coders/<family>/<name>_trace.hpp");
    static constexpr coder_shape shape = trace_entry<Coder>::shape;
    static constexpr unsigned U = shape.unit == unit_kind::byte ? 8 : 1;  // bits per unit
    static constexpr unsigned W = shape.window_bits;
    static_assert(W >= 8 && W <= 64);
    static constexpr std::size_t MAX_REGS = 16;

    struct state {
        std::array<number, MAX_REGS> regs;
        std::uint64_t moved = 0;  // bytes through the tap
        std::uint64_t pos = 0;    // units moved
        std::uint32_t last_out = 0;  // encoding: the last unit written
    };

public:
    // With stop_after_window, the run ends as soon as the last symbol of the
    // window is shown (unless that is the end-of-stream symbol, whose flush
    // comes with it).
    tracer(std::string_view tool, bool decoding, byte_tap& tap, row_sink& sink, window shown,
           bool stop_after_window = false)
        : decoding_(decoding), tap_(tap), sink_(sink), shown_(shown), stop_after_window_(stop_after_window) {
        index_.fill(-1);
        lay_.tool = tool;
        lay_.decoding = decoding;
        lay_.shape = shape;
        for_each_register<Coder>([&](const auto& r) {
            if (!shown_on(r.on, decoding_)) return;
            using T = std::remove_cvref_t<decltype(r.get(std::declval<const Coder&>()))>;
            const number sample = number::of(T{});
            if (index_[static_cast<int>(r.what)] < 0 && r.what != role::other)
                index_[static_cast<int>(r.what)] = static_cast<int>(lay_.registers.size());
            lay_.registers.push_back(column{r.name, r.what, sample.k, static_cast<unsigned>(sizeof(T) * 8)});
        });
        nregs_ = lay_.registers.size();
        if (nregs_ > MAX_REGS) nregs_ = MAX_REGS;
        carry_resolving_ = has(role::cache) && has(role::pending);
        sink_.begin(lay_);
        collect(shown_.holds(0));
    }

    const layout& shape_of_run() const { return lay_; }

    void started(const Coder& c) {
        state a = snapshot(c);
        if (shown_.holds(0)) {
            fresh_row();
            row_.what = trace_row::event::start;
            row_.after.assign(a.regs.begin(), a.regs.begin() + static_cast<long>(nregs_));
            units(prev_, a);
            sink_.row(row_);
        }
        prev_ = a;
        collect(shown_.holds(0));
    }

    // The driver halved the model before the coming symbol because the
    // coder asked for it.
    void rescaled(std::uint32_t total_before) {
        early_ = true;
        early_from_ = total_before;
    }

    void symbol(std::uint64_t pos, std::uint32_t s, std::uint32_t cum, std::uint32_t freq, std::uint32_t total) {
        // The last total plus the byte coded since, against the total
        // before the early halving (if any); at the first symbol the model
        // is fresh.
        const std::uint64_t grown = last_total_ + 1;
        const std::uint64_t before_early = early_ ? early_from_ : total;
        model_halved_ = seen_total_ && before_early != grown;
        early_halved_ = early_;
        halved_from_ = model_halved_ ? grown : early_from_;
        early_ = false;
        seen_total_ = true;
        last_total_ = total;
        pos_ = pos;
        sym_ = s;
        cum_ = cum;
        freq_ = freq;
        total_ = total;
    }

    void narrowed(const Coder& c) {
        state a = snapshot(c);
        if (shown_.holds(pos_)) {
            fresh_row();
            row_.what = trace_row::event::symbol;
            row_.pos = pos_;
            row_.symbol = sym_;
            row_.cum = cum_;
            row_.freq = freq_;
            row_.total = total_;
            row_.model_halved = model_halved_;
            row_.early_halved = early_halved_;
            if (model_halved_ || early_halved_) row_.halved_from = halved_from_;
            row_.before.assign(prev_.regs.begin(), prev_.regs.begin() + static_cast<long>(nregs_));
            row_.after.assign(a.regs.begin(), a.regs.begin() + static_cast<long>(nregs_));
            derive(prev_, a);
            units(prev_, a);
            sink_.row(row_);
            sink_failed_ = sink_failed_ || sink_.failed();
            last_shown_ = true;
        } else {
            last_shown_ = false;
        }
        prev_ = a;
        ++next_;
        collect(sym_ == 256 ? last_shown_ : shown_.holds(pos_ + 1));
    }

    void flushed(const Coder& c) {
        state a = snapshot(c);
        if (last_shown_) {
            fresh_row();
            row_.what = trace_row::event::flush;
            row_.pos = pos_;
            row_.before.assign(prev_.regs.begin(), prev_.regs.begin() + static_cast<long>(nregs_));
            row_.after.assign(a.regs.begin(), a.regs.begin() + static_cast<long>(nregs_));
            units(prev_, a);
            sink_.row(row_);
        }
        prev_ = a;
        collect(false);
    }

    // Whether the run should end after the symbol just narrowed: the sink
    // has failed, or the window is complete and nothing else needs the run.
    bool finished() {
        // The sink is asked now and then between the rows it is shown too,
        // so that a run long before or after the window can be stopped.
        if ((++asked_ & 0xFFF) == 0) sink_failed_ = sink_failed_ || sink_.failed();
        if (sink_failed_) return true;
        if (!stop_after_window_ || sym_ == 256) return false;
        stopped_ = shown_.count == 0 || (pos_ >= shown_.from && pos_ - shown_.from >= shown_.count - 1);
        return stopped_;
    }
    bool sink_failed() const { return sink_failed_ || sink_.failed(); }

    // The end of the run, with the outcome the driver (or the files) gave.
    void finish(int exit_code) {
        tap_.collect = nullptr;
        if (exit_code != 0) {
            fresh_row();
            row_.what = trace_row::event::stop;
            row_.pos = next_;
            row_.exit_code = exit_code;
            sink_.row(row_);
        }
        summary s;
        s.exit_code = exit_code;
        s.units = prev_.pos;
        s.bytes = tap_.real();
        s.stopped = stopped_ && exit_code == 0;
        if (decoding_) {
            // Units past the end: those in bytes the file did not hold.
            const std::uint64_t real_units = tap_.real() * (8 / U);
            s.past_end = prev_.pos > real_units ? prev_.pos - real_units : 0;
        }
        sink_.end(s);
    }

    // Runs are traced with the observer below, which the driver copies.
    struct observer {
        tracer* t;
        void started(const Coder& c) { t->started(c); }
        void symbol(std::uint64_t pos, std::uint32_t s, std::uint32_t cum, std::uint32_t freq, std::uint32_t total,
                    const Coder&) {
            t->symbol(pos, s, cum, freq, total);
        }
        void rescaled(std::uint32_t total_before, const Coder&) { t->rescaled(total_before); }
        void narrowed(const Coder& c) { t->narrowed(c); }
        void flushed(const Coder& c) { t->flushed(c); }
        bool finished() const { return t->finished(); }
    };
    observer hooks() { return observer{this}; }

private:
    bool has(role r) const { return index_[static_cast<int>(r)] >= 0; }
    const number& get(const state& s, role r) const { return s.regs[static_cast<std::size_t>(index_[static_cast<int>(r)])]; }
    static u128 mask(unsigned bits) { return bits >= 128 ? ~u128{0} : (u128{1} << bits) - 1; }

    // An empty row that keeps the room its vectors had: a run of millions
    // of rows shown allocates for the first only.
    void fresh_row() {
        std::vector<number> before = std::move(row_.before), after = std::move(row_.after);
        std::vector<std::uint8_t> units = std::move(row_.units);
        row_ = trace_row{};
        before.clear();
        after.clear();
        units.clear();
        row_.before = std::move(before);
        row_.after = std::move(after);
        row_.units = std::move(units);
    }

    void collect(bool on) {
        row_bytes_.clear();
        tap_.collect = on ? &row_bytes_ : nullptr;
    }

    state snapshot(const Coder& c) const {
        state s;
        std::size_t i = 0;
        for_each_register<Coder>([&](const auto& r) {
            if (!shown_on(r.on, decoding_) || i >= MAX_REGS) return;
            s.regs[i++] = number::of(r.get(c));
        });
        s.moved = tap_.moved();
        s.pos = s.moved;
        if constexpr (U == 1) {
            // The packer's register tells how much of the current byte is used.
            const auto bb = static_cast<std::uint32_t>(has(role::packer) ? get(s, role::packer).u : 0);
            if (!decoding_)  // k bits waiting below eight sentinel bits moved up k places
                s.pos = 8 * s.moved + static_cast<std::uint64_t>(8 - std::countl_one(bb));
            else if (bb != 0)  // the byte last read has countl_one - 1 bits still to give
                s.pos = 8 * s.moved - static_cast<std::uint64_t>(std::countl_one(bb) - 1);
        }
        if (!decoding_ && s.pos > 0) s.last_out = unit_at(s.pos - 1, s);
        return s;
    }

    // Unit i of what has been written (encoding) or read (decoding); i must
    // lie within the last few units moved.
    std::uint32_t unit_at(std::uint64_t i, const state& now) const {
        if constexpr (U == 8) {
            return tap_.at(i);
        } else {
            if (!decoding_ && i >= 8 * now.moved) {  // still in the packer
                const auto bb = static_cast<std::uint32_t>(get(now, role::packer).u);
                const std::uint64_t k = now.pos - 8 * now.moved;
                return (bb >> (k - 1 - (i - 8 * now.moved))) & 1u;
            }
            return (tap_.at(i / 8) >> (7 - i % 8)) & 1u;
        }
    }

    // The held unit, if any, and how many resolves are still to come before
    // one is held.
    struct held_unit {
        bool held;
        std::uint32_t value;
        int unheld;
    };
    static held_unit held_of(const number& cache) {
        const std::int64_t c = cache.s;
        if (c >= 0) return {true, static_cast<std::uint32_t>(c), 0};
        if constexpr (U == 8) {
            return {false, 0, 1};
        } else {
            // Marker bits above the held bit move up one place per resolve;
            // with one left, the bit under it is the first one shifted out.
            const auto m = static_cast<std::uint32_t>(c);
            if (m & 0x40000000u) return {false, 0, 2};
            return {true, m & 1u, 1};
        }
    }

    number carry_of(const state& s) const {
        if (has(role::carry)) return get(s, role::carry);
        number n = get(s, role::low);
        n.u >>= W;
        return n;
    }

    void derive(const state& b, const state& a) {
        const std::uint64_t n = a.pos - b.pos;
        if (decoding_) {
            row_.steps = static_cast<std::int64_t>(n);
            if (has(role::code) && !has(role::low)) row_.lower = code_lower(b, a, n);
        } else if (carry_resolving_) {
            const held_unit h0 = held_of(get(b, role::cache)), h1 = held_of(get(a, role::cache));
            const auto p0 = static_cast<std::int64_t>(get(b, role::pending).u);
            const auto p1 = static_cast<std::int64_t>(get(a, role::pending).u);
            row_.steps = static_cast<std::int64_t>(n) - p0 + p1 + h0.unheld - h1.unheld;
            if (has(role::low)) row_.lower = carried_lower(b, a, h0, h1);
        } else {
            row_.steps = static_cast<std::int64_t>(n);
            if (has(role::low)) row_.lower = written_lower(b, a, n);
        }
        row_.width = width(a, row_.steps);
    }

    number width(const state& a, std::int64_t steps) const {
        const bool minus_one = !has(role::range) && has(role::range_minus_one);
        if (!has(role::range) && !minus_one) return {};
        number r = get(a, minus_one ? role::range_minus_one : role::range);
        if (steps < 0) return {};
        if (shape.renorm == renorm_kind::scale_or_cut && steps != 0) return {};
        const auto shift = static_cast<unsigned>(steps) * U;
        if (r.floating()) {
            r.f = std::ldexp(r.f, -static_cast<int>(shift));
            return r;
        }
        if (shift >= 120) return {};
        if (minus_one) r.u += 1;
        r.u >>= shift;
        return r;
    }

    // Carry-resolving encoders: lower = V_after / base^steps - V_before,
    // taken modulo 2^(W + U); lower itself is below 2^W.
    number carried_lower(const state& b, const state& a, const held_unit& h0, const held_unit& h1) const {
        const std::int64_t steps = row_.steps;
        if (steps < 0 || W + U * (static_cast<unsigned>(steps) + 1) > 120) return {};
        const u128 base_1 = (u128{1} << U) - 1;
        const std::uint64_t p0 = static_cast<std::uint64_t>(get(b, role::pending).u);
        const std::uint64_t p1 = static_cast<std::uint64_t>(get(a, role::pending).u);
        const u128 win_mask = mask(W);

        // Last unit of D before: the run, else the held unit, else the last unit written.
        u128 last0 = 0;
        if (p0 > 0)
            last0 = base_1;
        else if (h0.held)
            last0 = h0.value;
        else
            last0 = b.last_out;
        const u128 t0 = ((get(b, role::low).u & win_mask) + ((last0 + carry_of(b).u) << W)) & mask(W + U);

        // The last steps + 1 units of D after.
        u128 tail = 0;
        for (std::uint64_t j = 0; j <= static_cast<std::uint64_t>(steps); ++j) {
            u128 v;
            if (j < p1) {
                v = base_1;
            } else if (h1.held && j == p1) {
                v = h1.value;
            } else {
                const std::uint64_t back = j - p1 - (h1.held ? 1 : 0);  // 0: the last unit written
                v = back < a.pos ? unit_at(a.pos - 1 - back, a) : 0;
            }
            tail |= v << (U * j);
        }
        const u128 t1 = ((tail + carry_of(a).u) << W) + (get(a, role::low).u & win_mask);
        const u128 q = (t1 >> (U * static_cast<unsigned>(steps))) & mask(W + U);
        return number::of(static_cast<u128>((q - t0) & mask(W + U)));
    }

    // Decoders that subtract from code: lower = code_before -
    // (code_after - units read) / base^steps.
    number code_lower(const state& b, const state& a, std::uint64_t n) const {
        if (U * n > 64) return {};
        u128 read = 0;
        for (std::uint64_t i = b.pos; i < a.pos; ++i) read = (read << U) | unit_at(i, a);
        const number& c0 = get(b, role::code);
        const number& c1 = get(a, role::code);
        if (c0.floating()) {
            const double narrowed = std::ldexp(c1.f - static_cast<double>(read), -static_cast<int>(U * n));
            const double lower = c0.f - narrowed;
            if (lower >= 0 && lower < 18446744073709551616.0 && lower == std::floor(lower))
                return number::of(static_cast<u128>(static_cast<std::uint64_t>(lower)));
            return number::of(lower);
        }
        const u128 narrowed = ((c1.u - read) & mask(W)) >> (U * n);
        return number::of(static_cast<u128>((c0.u - narrowed) & mask(W)));
    }

    // Encoders whose bytes leave low final: low + lower is the n units
    // written followed by low_after, cut to W bits.
    number written_lower(const state& b, const state& a, std::uint64_t n) const {
        if (W + U * n > 120) return {};
        u128 x = 0;
        for (std::uint64_t i = b.pos; i < a.pos; ++i) x = (x << U) | unit_at(i, a);
        x = (x << W) | (get(a, role::low).u & mask(W));
        const u128 narrowed = (x >> (U * n)) & mask(W);
        return number::of(static_cast<u128>((narrowed - get(b, role::low).u) & mask(W)));
    }

    // The units moved from b to a, for a row being shown.
    void units(const state& b, const state& a) {
        row_.units.clear();
        if constexpr (U == 8) {
            row_.units = row_bytes_;
            for (std::uint64_t i = b.moved; i < a.moved; ++i)
                if (tap_.past_end(i)) ++row_.past_end;
        } else {
            // Bits [b.pos, a.pos): the bytes moved meanwhile, with the byte
            // begun before (decoding) or the bits still in the packer (encoding).
            std::uint64_t first_byte = b.moved;  // index of the byte holding bit b.pos
            std::vector<std::uint8_t> seq;
            if (decoding_ && 8 * b.moved > b.pos) {
                first_byte = b.moved - 1;
                seq.push_back(tap_.at(b.moved - 1));
            }
            seq.insert(seq.end(), row_bytes_.begin(), row_bytes_.end());
            for (std::uint64_t i = b.pos; i < a.pos; ++i) {
                const std::uint64_t byte = i / 8;
                std::uint32_t bit;
                if (byte - first_byte < seq.size())
                    bit = (seq[byte - first_byte] >> (7 - i % 8)) & 1u;
                else
                    bit = unit_at(i, a);  // in the packer
                row_.units.push_back(static_cast<std::uint8_t>(bit));
                if (decoding_ && tap_.past_end(byte)) ++row_.past_end;
            }
        }
    }

    bool decoding_;
    byte_tap& tap_;
    row_sink& sink_;
    window shown_;
    layout lay_;
    std::array<int, ROLES> index_{};
    std::size_t nregs_ = 0;
    bool carry_resolving_ = false;

    state prev_;
    trace_row row_;
    std::vector<std::uint8_t> row_bytes_;
    std::uint64_t pos_ = 0, next_ = 0;
    std::uint32_t sym_ = 0, cum_ = 0, freq_ = 0, total_ = 0;
    bool last_shown_ = false;
    bool stop_after_window_ = false, sink_failed_ = false;
    bool stopped_ = false;
    std::uint32_t asked_ = 0;
    // Halvings of the model (see the top).
    bool early_ = false, seen_total_ = false, model_halved_ = false, early_halved_ = false;
    std::uint64_t early_from_ = 0, last_total_ = 0, halved_from_ = 0;
};

}  // namespace rk::trace
