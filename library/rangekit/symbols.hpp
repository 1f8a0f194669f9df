// A caller's own model behind a coder of the suite: the caller hands each
// symbol's sub-interval (cum, freq, total) to the very coder record the tools
// use, one symbol at a time, instead of the tools' adaptive order-0 model.
//
//   rangekit::symbol_encoder<rangekit::coder<"rc32">> enc;
//   enc.encode(cum, freq, total);      // for each symbol, from the model
//   std::vector<std::uint8_t> stream = enc.finish();
//
//   rangekit::symbol_decoder<rangekit::coder<"rc32">> dec(stream);
//   std::uint32_t t;
//   dec.target(total, t);              // the model finds the symbol of t
//   dec.consume(cum, freq, total);     // and hands back its sub-interval
//
// Every call checks its arguments against what the coder can split and
// refuses them with a fault, the coder's state left as it was: freq at
// least 1, cum + freq at most total, total from 1 up to the coder's
// max_total (its model's rescale threshold, the largest total the tools'
// model ever hands it), and, for the floating-point coders, a sub-interval
// whose rounded width at the present state is above zero (rcfloat can
// round a frequency-1 symbol away when the total is near 65535; the tools'
// model halves itself early there). Driven with the tools' own model, the
// encoder writes the tool's stream byte for byte.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/channels.hpp"
#include "rangekit.hpp"

namespace rangekit {

enum class symbol_fault {
    none,
    freq_zero,          // freq is 0
    past_total,         // cum + freq exceeds total
    total_zero,         // total is 0
    total_above_limit,  // total exceeds the coder's max_total
    empty_width,        // the coder's rounding leaves the sub-interval empty here
    no_target,          // decoding: consume without a target for this total first
    other_total,        // decoding: consume with another total than the target's
    target_outside,     // decoding: the target does not lie in [cum, cum + freq)
    bad_stream,         // decoding: the target is not below total; no stream of this coder
    finished,           // encoding: the stream has been finished
    stopped,            // encoding: the caller's go_on asked encode_many to stop
};

inline constexpr std::string_view describe(symbol_fault f) {
    switch (f) {
        case symbol_fault::none: return "none";
        case symbol_fault::freq_zero: return "freq must be at least 1";
        case symbol_fault::past_total: return "cum + freq must not exceed total";
        case symbol_fault::total_zero: return "total must be at least 1";
        case symbol_fault::total_above_limit: return "total must not exceed the coder's max_total";
        case symbol_fault::empty_width: return "the coder's rounding leaves this sub-interval no width at its present state";
        case symbol_fault::no_target: return "target(total) must come before consume";
        case symbol_fault::other_total: return "consume must take the total the target was found for";
        case symbol_fault::target_outside: return "the target must lie in [cum, cum + freq)";
        case symbol_fault::bad_stream: return "not a stream of this coder";
        case symbol_fault::finished: return "the stream is finished";
        case symbol_fault::stopped: return "stopped by the caller";
    }
    return "unknown fault";
}

namespace detail {

// The totals a coder splits: 1 up to its model's rescale threshold.
template <class Entry>
symbol_fault check_total(std::uint32_t total) {
    if (total == 0) return symbol_fault::total_zero;
    if (total > Entry::rescale_threshold) return symbol_fault::total_above_limit;
    return symbol_fault::none;
}

// The checks every narrowing must pass, on the record's present state.
template <class Entry, class Record>
symbol_fault check_split(const Record& r, std::uint32_t cum, std::uint32_t freq, std::uint32_t total) {
    if (const symbol_fault f = check_total<Entry>(total); f != symbol_fault::none) return f;
    if (freq == 0) return symbol_fault::freq_zero;
    if (std::uint64_t{cum} + freq > total) return symbol_fault::past_total;
    if constexpr (requires { r.has_width(cum, freq, total); })
        if (!r.has_width(cum, freq, total)) return symbol_fault::empty_width;
    return symbol_fault::none;
}

}  // namespace detail

// What encode_many did: all of its symbols, or none from the one refused.
struct encode_many_result {
    symbol_fault fault;
    std::size_t index;  // the symbol refused, when fault is not none
};

template <class Entry>
class symbol_encoder {
    using record = typename Entry::template record<rk::vector_sink*>;

public:
    // The largest total the coder splits.
    static constexpr std::uint32_t max_total = Entry::rescale_threshold;

    symbol_encoder() : s_(std::make_unique<state>()) {
        s_->sink.out = &s_->out;
        s_->coder.start_coder(false, &s_->sink);
    }

    // What encode would say, without coding.
    symbol_fault check(std::uint32_t cum, std::uint32_t freq, std::uint32_t total) const {
        if (s_->done) return symbol_fault::finished;
        return detail::check_split<Entry>(s_->coder, cum, freq, total);
    }

    // Codes the symbol [cum, cum + freq) of total, or codes nothing and says
    // why not.
    symbol_fault encode(std::uint32_t cum, std::uint32_t freq, std::uint32_t total) {
        const symbol_fault f = check(cum, freq, total);
        if (f == symbol_fault::none) s_->coder.narrow_interval(cum, freq, total);
        return f;
    }

    // Codes n symbols, or none: at the first one refused, the coder and its
    // stream are left as they were before the call.
    encode_many_result encode_many(const std::uint32_t* cums, const std::uint32_t* freqs, const std::uint32_t* totals,
                            std::size_t n) {
        return encode_many(cums, freqs, totals, n, [] { return true; });
    }

    // The same, asking go_on() before each stretch of GO_ON_STRETCH symbols
    // (a long call that should answer an interruption, say): once it answers
    // false, nothing is coded and the result is symbol_fault::stopped with
    // the index reached.
    static constexpr std::size_t GO_ON_STRETCH = std::size_t{1} << 16;
    template <class GoOn>
    encode_many_result encode_many(const std::uint32_t* cums, const std::uint32_t* freqs, const std::uint32_t* totals,
                                   std::size_t n, GoOn&& go_on) {
        if (s_->done) return {symbol_fault::finished, 0};
        const std::size_t written = s_->sink.size();
        record c = s_->coder;  // a local copy, kept in registers through the loop
        try {
            for (std::size_t from = 0; from < n; from += GO_ON_STRETCH) {
                if (from != 0 && !go_on()) {
                    s_->sink.cut(written);
                    return {symbol_fault::stopped, from};
                }
                const std::size_t to = n - from > GO_ON_STRETCH ? from + GO_ON_STRETCH : n;
                for (std::size_t i = from; i < to; ++i) {
                    // Each count read once: what is checked is what is coded,
                    // even if the caller's arrays change meanwhile.
                    const std::uint32_t cum = cums[i], freq = freqs[i], total = totals[i];
                    const symbol_fault f = detail::check_split<Entry>(c, cum, freq, total);
                    if (f != symbol_fault::none) {
                        s_->sink.cut(written);  // what the copy wrote; the record itself is untouched
                        return {f, i};
                    }
                    c.narrow_interval(cum, freq, total);
                }
            }
        } catch (...) {  // no memory for the stream: as refused, then passed on
            s_->sink.cut(written);
            throw;
        }
        s_->coder = c;
        return {symbol_fault::none, 0};
    }

    // The stream: flushes the coder and hands over what it wrote. Later
    // calls code nothing (symbol_fault::finished) and finish gives nothing.
    std::vector<std::uint8_t> finish() {
        if (s_->done) return {};
        s_->coder.flush_coder();
        s_->done = true;
        s_->sink.finish();
        return std::move(s_->out);
    }

    bool finished() const { return s_->done; }
    // Bytes written so far (the coder holds some back until no carry can
    // reach them).
    std::size_t bytes_written() const { return s_->sink.size(); }
    const record& coder() const { return s_->coder; }

private:
    // On the heap, so that the record's pointer to its sink survives a move.
    struct state {
        std::vector<std::uint8_t> out;
        rk::vector_sink sink{};
        record coder{};
        bool done = false;
    };
    std::unique_ptr<state> s_;
};

namespace detail {

// What a coder's decode_target changes in its record, kept from before the
// first target of a step so that asking for a target again starts the step
// afresh. Most coders change nothing there, or only what a second target
// simply replaces. A record whose decode_target leaves a change that a second
// one would compound says what it is: its target_state, kept by
// before_target() and put back by undo_target().
template <class Record>
struct target_changes {
    static_assert(!requires { typename Record::target_state; },
                  "a record with a target_state keeps it with before_target() and puts it back with undo_target()");
    void keep(const Record&) {}
    void restore(Record&) const {}
};

template <class Record>
    requires requires(Record& r, const Record& c, const typename Record::target_state& s) {
        { c.before_target() } -> std::same_as<typename Record::target_state>;
        r.undo_target(s);
    }
struct target_changes<Record> {
    typename Record::target_state kept{};
    void keep(const Record& r) { kept = r.before_target(); }
    void restore(Record& r) const { r.undo_target(kept); }
};

}  // namespace detail

template <class Entry>
class symbol_decoder {
    using record = typename Entry::template record<rk::memory_source*>;

public:
    static constexpr std::uint32_t max_total = Entry::rescale_threshold;

    // Takes a copy of the stream.
    explicit symbol_decoder(std::span<const std::uint8_t> stream) : s_(std::make_unique<state>()) {
        s_->stream.assign(stream.begin(), stream.end());
        s_->src = {s_->stream.data(), s_->stream.data() + s_->stream.size()};
        s_->coder.start_coder(true, &s_->src);
    }

    // The target count t for the model's `total`: the caller's model finds
    // the symbol whose [cum, cum + freq) holds t and hands it to consume.
    // Asking again (with any total) before consume starts afresh.
    symbol_fault target(std::uint32_t total, std::uint32_t& t) {
        if (const symbol_fault f = detail::check_total<Entry>(total); f != symbol_fault::none) return f;
        state& s = *s_;
        // The target is taken on the record itself; what it changes there is
        // kept from before the step's first target.
        if (s.targeted)
            s.before.restore(s.coder);
        else
            s.before.keep(s.coder);
        s.targeted = true;
        const std::uint32_t found = s.coder.decode_target(total);
        if (found >= total) {
            s.has_target = false;
            return symbol_fault::bad_stream;
        }
        s.has_target = true;
        s.total = total;
        s.target = found;
        t = found;
        return symbol_fault::none;
    }

    // Narrows to the symbol found for the last target.
    symbol_fault consume(std::uint32_t cum, std::uint32_t freq, std::uint32_t total) {
        state& s = *s_;
        if (!s.has_target) return symbol_fault::no_target;
        if (total != s.total) return symbol_fault::other_total;
        // decode_target leaves nothing that the width checks look at.
        const symbol_fault f = detail::check_split<Entry>(s.coder, cum, freq, total);
        if (f != symbol_fault::none) return f;
        if (s.target < cum || s.target - cum >= freq) return symbol_fault::target_outside;
        s.coder.narrow_interval(cum, freq, total);
        s.has_target = s.targeted = false;
        return symbol_fault::none;
    }

    // Bytes of the stream taken in so far; past its end the coder reads 0xFF.
    std::uint64_t bytes_read() const { return static_cast<std::uint64_t>(s_->src.pos - s_->stream.data()); }
    // The record; between a target and its consume, with what decode_target
    // keeps there for the narrowing.
    const record& coder() const { return s_->coder; }

private:
    struct state {
        std::vector<std::uint8_t> stream;
        rk::memory_source src{};
        record coder{};
        detail::target_changes<record> before{};
        bool targeted = false;    // decode_target has run since the last narrowing
        bool has_target = false;  // and found a target below its total
        std::uint32_t total = 0, target = 0;
    };
    std::unique_ptr<state> s_;
};

}  // namespace rangekit
