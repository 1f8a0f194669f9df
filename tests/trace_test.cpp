// rctrace: the traced runs of every tool against the worked single-byte
// examples and against the tools' own streams.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <variant>

#include <rangekit/rangekit.hpp>

#include "tests/support.hpp"
#include "trace/print.hpp"
#include "trace/run.hpp"


using namespace rktest;
using rk::trace::number;
using rk::trace::trace_row;
using rk::trace::u128;
namespace fs = std::filesystem;

namespace {

using ev = trace_row::event;

struct collected : rk::trace::row_sink {
    rk::trace::layout lay;
    std::vector<trace_row> rows;
    rk::trace::summary sum;
    void begin(const rk::trace::layout& l) override { lay = l; }
    void row(const trace_row& r) override { rows.push_back(r); }
    void end(const rk::trace::summary& s) override { sum = s; }

    int column_of(std::string_view name) const {
        for (std::size_t i = 0; i < lay.registers.size(); ++i)
            if (name == lay.registers[i].name) return static_cast<int>(i);
        return -1;
    }
    const trace_row* find(ev what, std::uint64_t pos = 0) const {
        for (const auto& r : rows)
            if (r.what == what && (what != ev::symbol || r.pos == pos)) return &r;
        return nullptr;
    }
    std::vector<const trace_row*> symbols() const {
        std::vector<const trace_row*> v;
        for (const auto& r : rows)
            if (r.what == ev::symbol) v.push_back(&r);
        return v;
    }
};

struct traced_run {
    int code;
    collected c;
    bytes out;  // what -o would have received
};

traced_run trace(std::string_view tool, bool decoding, const bytes& in, rk::trace::window w = {}) {
    traced_run t;
    rk::trace::memory_input fi(in);
    rk::trace::vector_target fo(t.out);
    rk::trace::options opt;
    opt.decoding = decoding;
    opt.shown = w;
    t.code = rk::trace::run(tool, opt, fi, &fo, t.c);
    return t;
}

// The units of all rows in order, without those read past the end, as bytes.
bytes stream_of(const collected& c) {
    bytes out;
    std::uint32_t acc = 0;
    int nbits = 0;
    for (const auto& r : c.rows) {
        const std::size_t real = r.units.size() - r.past_end;
        for (std::size_t i = 0; i < real; ++i) {
            if (c.lay.shape.unit == rk::trace::unit_kind::byte) {
                out.push_back(r.units[i]);
            } else {
                acc = (acc << 1) | r.units[i];
                if (++nbits == 8) {
                    out.push_back(static_cast<std::uint8_t>(acc));
                    acc = 0;
                    nbits = 0;
                }
            }
        }
    }
    EXPECT_EQ(nbits, 0) << "bits that do not fill a byte";
    return out;
}

// An expected register or narrowing value: whole numbers exactly, floating
// values exactly as the coder holds them.
using value = std::variant<u128, double>;
u128 U(unsigned long long v) { return v; }

testing::AssertionResult same(const number& n, const value& v) {
    if (std::holds_alternative<u128>(v)) {
        const u128 want = std::get<u128>(v);
        if (n.k == number::kind::unsigned_int && n.u == want) return testing::AssertionSuccess();
        if (n.k == number::kind::signed_int && n.s >= 0 && static_cast<u128>(n.s) == want)
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "got " << rk::trace::format_value(n, rk::trace::role::other,
                                                                                 rk::trace::unit_kind::byte)
                                           << ", want 0x" << std::hex << static_cast<unsigned long long>(want);
    }
    const double want = std::get<double>(v);
    if (n.floating() && n.f == want) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "got " << (n.floating() ? rk::trace::exact_decimal(n.f, false) : "no float")
                                       << ", want " << rk::trace::exact_decimal(want, false);
}

struct reg_value {
    const char* name;
    value v;
};

struct symbol_step {
    value lower;
    std::optional<value> width;  // none: not known after the steps taken
    std::int64_t steps;
    bytes units;                     // moved during the narrowing (bits as 0/1 for acbits)
    std::vector<reg_value> after;   // registers after the narrowing
    std::optional<double> upper{};  // lower + width, where the example gives the upper end
};

struct worked_example {
    const char* tool;
    symbol_step first, eof;  // 0x61, then EOF_SYMBOL
    bool eof_carries;        // low + lower passes the window at EOF_SYMBOL
    bytes flush;
    bytes stream;
    std::optional<u128> eof_sum{};       // low + lower at EOF_SYMBOL, carry included
    std::optional<double> flush_reach{};  // low + range at the flush (H), where the example gives it
};

bytes bits(const char* s) {
    bytes b;
    for (; *s; ++s) b.push_back(static_cast<std::uint8_t>(*s - '0'));
    return b;
}

void expect_step(const collected& c, const trace_row& r, const symbol_step& want) {
    EXPECT_TRUE(same(r.lower, want.lower)) << "lower";
    if (want.width)
        EXPECT_TRUE(same(r.width, *want.width)) << "width";
    else
        EXPECT_FALSE(r.width.known()) << "width";
    EXPECT_EQ(r.steps, want.steps);
    EXPECT_EQ(r.units, want.units);
    if (want.upper) {
        // Exact in double: a whole number below 2^49 plus a width with at
        // most six bits after the point.
        EXPECT_EQ(static_cast<double>(r.lower.u) + r.width.f, *want.upper) << "upper";
    }
    for (const auto& [name, v] : want.after) {
        const int i = c.column_of(name);
        ASSERT_GE(i, 0) << name;
        EXPECT_TRUE(same(r.after[static_cast<std::size_t>(i)], v)) << name << " after";
    }
}

}  // namespace

// The single byte 0x61, step by step: rc32, rcfloat and rcdouble as their
// worked examples give them; rc64 (from a width of 2^64, truncated bounds),
// acbits (ranges from 2^31, one bit per step) and rcnocarry (cut from
// 0xFFFFFFFF, no carry) worked out by hand from their coders' formulas, the
// streams as their examples give them.
TEST(Trace, SingleByteWorkedExamples) {
    const worked_example examples[] = {
        {"rc32",
         // a = floor(2^32 * 160 / 257): 0x609F60A0 added to low, width 0xFF00FF,
         // one step, 0x60 the first cache byte.
         {U(0x609F60A0), U(0xFF00FF), 1, {}, {{"low", U(0x9F60A000)}, {"range", U(0xFF00FF00)}, {"cache", U(0x60)}, {"pending", U(0)}}},
         // EOF_SYMBOL carries out of low: 0x61 written, 0x9D held.
         {U(0xFE03F80F), U(0xFD06F1), 1, {0x61}, {{"cache", U(0x9D)}, {"carry", U(0)}, {"range", U(0xFD06F100)}}},
         true, {0x9D}, {0x61, 0x9D}},
        {"rc64",
         // R = 2^64: lower floor(97 * 2^64 / 257), width floor(98 * 2^64 / 257)
         // less it, one step; range holds the width less one.
         {U(0x609F609F609F609F), U(0xFF00FF00FF00FF), 1, {},
          {{"low", U(0x9F609F609F609F00)}, {"range", U(0xFF00FF00FF00FEFF)}, {"cache", U(0x60)}}},
         // The topmost symbol keeps the rest of the width; low carries.
         {U(0xFE03F80FE03F80FD), U(0xFD06F11EC17E03), 1, {0x61}, {{"cache", U(0x9D)}, {"range", U(0xFD06F11EC17E02FF)}}},
         true, {0x9D}, {0x61, 0x9D}},
        {"acbits",
         // range 2^31: lower 2^31 - floor(2^31 * 160 / 257), width 0x7F8080,
         // nine doublings to 0xFF010000; the first bit resolved is never written.
         {U(0x304FB050), U(0x7F8080), 9, bits("0110000"), {{"range", U(0xFF010000)}, {"low", U(0x9F60A000)}, {"cache", U(0)}}},
         {U(0xFE03F90E), U(0xFD06F2), 8, bits("1100111"), {{"range", U(0xFD06F200)}, {"pending", U(1)}}},
         true, bits("01"), {0x61, 0x9D}},
        {"rcnocarry",
         // r = 0xFFFFFFFF / 257 = 0xFF00FF: low 97 r, top bytes 0x60 and 0x61 differ, no step.
         {U(0x609F609F), U(0xFF00FF), 0, {}, {{"low", U(0x609F609F)}, {"range", U(0xFF00FF)}}},
         // r = 0xFF00FF / 258 = 0xFD06: low 0x619D63A5, 0x61 shared and written.
         // A step may cut the carryless coder's width, so none is known after one.
         {U(0xFE0306), std::nullopt, 1, {0x61}, {{"low", U(0x9D63A500)}, {"range", U(0xFD0600)}}},
         false, {0x9D}, {0x61, 0x9D}},
        {"rcfloat",
         // 97 * 2^24 / 257 rounds to 6332256.5, + 1.0 to 6332257.5: lower
         // 6332257; upper 6397537.5, so the width keeps its half. One step.
         {U(6332257), 65280.5, 1, {},
          {{"low", U(0x9F6100)}, {"range", 16711808.0}, {"cache", U(0x60)}, {"pending", U(0)}}, 6397537.5},
         // upper rounds to one below range; low carries into bit 24.
         {U(16647034), 64773.0, 1, {0x61}, {{"low", U(0x647A00)}, {"range", 16581888.0}, {"cache", U(0x9D)}}, 16711807.0},
         // H = 0x647A00 + 16581888.0 = 23166720 reaches 2^24: the cache byte alone.
         true, {0x9D}, {0x61, 0x9D}, U(0x19D647A), 23166720.0},
        {"rcdouble",
         {U(0x609F609F60A0), 1095233372414.375, 1, {},
          {{"low", U(0x9F609F60A000)}, {"range", 280379743338080.0}, {"cache", U(0x60)}, {"pending", U(0)}},
          107332870496670.375},
         {U(279293000146848), 1086743191232.0, 1, {0x61}, {{"cache", U(0x9D)}, {"pending", U(0)}}, 280379743338080.0},
         true, {0x9D}, {0x61, 0x9D}, U(0x19D6497707FA0), 388807847206912.0},
    };
    for (const auto& ex : examples) {
        SCOPED_TRACE(ex.tool);
        traced_run t = trace(ex.tool, false, {0x61});
        ASSERT_EQ(t.code, 0);
        const collected& c = t.c;
        const trace_row* first = c.find(ev::symbol, 0);
        const trace_row* eof = c.find(ev::symbol, 1);
        const trace_row* flush = c.find(ev::flush);
        ASSERT_TRUE(first && eof && flush);
        EXPECT_EQ(first->symbol, 0x61u);
        EXPECT_EQ(first->cum, 97u);
        EXPECT_EQ(first->total, 257u);
        EXPECT_EQ(eof->symbol, rk::EOF_SYMBOL);
        EXPECT_EQ(eof->cum, 257u);
        EXPECT_EQ(eof->total, 258u);
        {
            SCOPED_TRACE("0x61");
            expect_step(c, *first, ex.first);
        }
        {
            SCOPED_TRACE("EOF_SYMBOL");
            expect_step(c, *eof, ex.eof);
            const int low = c.column_of("low");
            const u128 sum = eof->before[static_cast<std::size_t>(low)].u + eof->lower.u;
            EXPECT_EQ((sum >> c.lay.shape.window_bits) != 0, ex.eof_carries);
            if (ex.eof_sum) {
                EXPECT_TRUE(same(number::of(sum), *ex.eof_sum)) << "low + lower";
            }
        }
        if (ex.flush_reach) {
            const auto low = static_cast<std::size_t>(c.column_of("low"));
            const auto range = static_cast<std::size_t>(c.column_of("range"));
            EXPECT_EQ(static_cast<double>(flush->before[low].u) + flush->before[range].f, *ex.flush_reach) << "H";
            EXPECT_GE(*ex.flush_reach, std::ldexp(1.0, static_cast<int>(c.lay.shape.window_bits)));
        }
        EXPECT_EQ(flush->units, ex.flush);
        EXPECT_EQ(stream_of(c), ex.stream);
        EXPECT_EQ(t.out, ex.stream);
    }
}

// The cut of the carryless coder: 00 54 narrows EOF_SYMBOL to low 0x54FF5A35,
// range 0xFA18, which crosses 0x55000000; the range is cut to 0xA5CB and
// after the shift low + range is 2^32, so the flush writes nothing.
TEST(Trace, CarrylessCutAndEmptyFlush) {
    traced_run t = trace("rcnocarry", false, {0x00, 0x54});
    ASSERT_EQ(t.code, 0);
    const trace_row* eof = t.c.find(ev::symbol, 2);
    ASSERT_TRUE(eof);
    const auto low = static_cast<std::size_t>(t.c.column_of("low"));
    const auto range = static_cast<std::size_t>(t.c.column_of("range"));
    EXPECT_TRUE(same(number::of(static_cast<std::uint32_t>(eof->before[low].u + eof->lower.u)), U(0x54FF5A35)));
    EXPECT_EQ(eof->steps, 1);
    EXPECT_EQ(eof->units, bytes{0x54});
    EXPECT_TRUE(same(eof->after[range], U(0xA5CB00)));
    EXPECT_EQ(eof->after[low].u + eof->after[range].u, u128{1} << 32);
    EXPECT_FALSE(eof->width.known());
    EXPECT_TRUE(t.c.find(ev::flush)->units.empty());
    EXPECT_EQ(stream_of(t.c), (bytes{0x00, 0x54}));
}

// rc64's twenty 0xFF bytes: a run of six held 0xFF bytes is written without
// a carry, and later carries out of low raise held bytes by one (0xFE to
// 0xFF, 0xF0 to 0xF1, 0x2A to 0x2B) at the steps that follow them.
TEST(Trace, HeldRunAndLateCarries) {
    traced_run t = trace("rc64", false, rep(20, 0xFF));
    ASSERT_EQ(t.code, 0);
    EXPECT_EQ(stream_of(t.c), hex("FE FF FF FF FF FF FF FF 00 F1 2B 76 EA F0"));
    const auto low = static_cast<std::size_t>(t.c.column_of("low"));
    const auto cache = static_cast<std::size_t>(t.c.column_of("cache"));
    const auto pending = static_cast<std::size_t>(t.c.column_of("pending"));
    const auto carry = static_cast<std::size_t>(t.c.column_of("carry"));
    int runs = 0;
    std::vector<std::pair<std::int64_t, std::uint8_t>> raised;
    for (const trace_row* r : t.c.symbols()) {
        const bool carries = ((r->before[low].u + r->lower.u) >> 64) != 0;
        if (r->before[pending].u == 6 && r->units == hex("FE FF FF FF FF FF FF")) {
            EXPECT_FALSE(carries);
            ++runs;
        }
        // The carry waits in its register for the next step, which writes
        // the held byte plus one.
        if (carries && r->steps == 0) {
            EXPECT_EQ(r->after[carry].u, 1u) << "at " << r->pos;
        }
        if ((carries || r->before[carry].u == 1) && r->steps > 0) {
            ASSERT_FALSE(r->units.empty()) << "at " << r->pos;
            raised.emplace_back(r->before[cache].s, r->units[0]);
        }
    }
    EXPECT_EQ(runs, 1);
    const std::vector<std::pair<std::int64_t, std::uint8_t>> want = {{0xFE, 0xFF}, {0xF0, 0xF1}, {0x2A, 0x2B}};
    EXPECT_EQ(raised, want);
}

// The halvings of the model, as rows of a whole run: its own at the
// threshold and rcfloat's early one (must_rescale).
namespace {

struct halving {
    std::uint64_t pos;
    bool model, early;
    std::uint64_t from;
    std::uint32_t to;
    bool operator==(const halving&) const = default;
};

std::ostream& operator<<(std::ostream& o, const halving& h) {
    return o << "{" << h.pos << (h.model ? " model" : "") << (h.early ? " early" : "") << " " << h.from << " -> "
             << h.to << "}";
}

struct halvings_sink : rk::trace::row_sink {
    std::vector<halving> seen;
    std::uint64_t symbols = 0;
    void row(const trace_row& r) override {
        if (r.what != ev::symbol) return;
        ++symbols;
        if (r.model_halved || r.early_halved) seen.push_back({r.pos, r.model_halved, r.early_halved, r.halved_from, r.total});
    }
};

std::vector<halving> halvings_of(std::string_view tool, bool decoding, const bytes& in) {
    halvings_sink sink;
    rk::trace::memory_input fi(in);
    rk::trace::options opt;
    opt.decoding = decoding;
    EXPECT_EQ(rk::trace::run(tool, opt, fi, nullptr, sink), 0);
    return sink.seen;
}

std::string text_of(std::string_view tool, const bytes& in, rk::trace::window w) {
    char* buf = nullptr;
    std::size_t len = 0;
    std::FILE* f = open_memstream(&buf, &len);
    rk::trace::memory_input fi(in);
    rk::trace::options opt;
    opt.shown = w;
    rk::trace::text_sink sink(f);
    EXPECT_EQ(rk::trace::run(tool, opt, fi, nullptr, sink), 0);
    std::fclose(f);
    std::string s(buf, len);
    std::free(buf);
    return s;
}

}  // namespace

// The recipe inputs of the empty-width tests (three-value inputs, seeds 741
// and 3): rcfloat halves its model early exactly once, before the symbol
// that would get an empty width, and the trace shows it on that symbol, in
// both directions, whole or in a window around it. Seed 3 passes the model's
// own threshold first; rcnocarry, with the same threshold and no early
// halving, shows that one alone.
TEST(Trace, HalvingsShowOnTheSymbolTheyPrecede) {
    struct row {
        const char* label;
        const char* tool;
        std::uint64_t seed;
        std::size_t n;
        int last;  // then this byte value; -1 none
        std::vector<halving> want;
    } rows[] = {
        {"early, before EOF_SYMBOL", "rcfloat", 741, 65181, -1, {{65181, false, true, 65438, 32848}}},
        {"the model's, then early before a new byte value", "rcfloat", 3, 97709, 0xFD,
         {{65279, true, false, 65536, 32897}, {97709, false, true, 65327, 32793}}},
        {"the model's alone", "rcnocarry", 3, 97709, 0xFD, {{65279, true, false, 65536, 32897}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        bytes in = random_input(r.seed, r.n, shape::three_values);
        if (r.last >= 0) in.push_back(static_cast<std::uint8_t>(r.last));
        EXPECT_EQ(halvings_of(r.tool, false, in), r.want);
        const bytes stream = tool_named(r.tool).encode(in);
        EXPECT_EQ(halvings_of(r.tool, true, stream), r.want);

        // A window around each: only the symbol after the halving is marked,
        // and the total dropped from the one before plus the byte coded.
        for (const halving& h : r.want) {
            traced_run t = trace(r.tool, false, in, {h.pos - 2, 4});
            ASSERT_EQ(t.code, 0);
            const auto shown = t.c.symbols();
            ASSERT_GE(shown.size(), 3u);
            for (const trace_row* x : shown) EXPECT_EQ(x->model_halved || x->early_halved, x->pos == h.pos) << x->pos;
            const trace_row* at = t.c.find(ev::symbol, h.pos);
            const trace_row* before = t.c.find(ev::symbol, h.pos - 1);
            ASSERT_TRUE(at && before);
            EXPECT_EQ(before->total + std::uint64_t{1}, h.from);
            EXPECT_EQ(at->total, h.to);
            if (h.early) {
                ASSERT_TRUE(at->width.floating());
                EXPECT_GT(at->width.f, 0.0);  // the halved counts give the symbol a width
            }
            const std::string text = text_of(r.tool, in, {h.pos - 1, 2});
            const std::string marker = std::to_string(h.pos) + " halved    total " + std::to_string(h.from) + " -> " +
                                       std::to_string(h.to) + ": ";
            EXPECT_NE(text.find(marker), std::string::npos) << marker << " in\n" << text;
            EXPECT_NE(text.find(h.early ? "early halving (must_rescale)" : "passed its threshold"), std::string::npos);
        }
    }
}

// For random inputs of every tool: the units the trace reports written are
// the tool's stream, and decoding that stream the units read up to its end
// are the stream again; the plain output is the input. Encoder and decoder
// take the same steps and narrow by the same amounts at every symbol.
// rctrace follows the tool list: every tool can be traced.
TEST(Trace, TracesEveryTool) {
    const auto names = rk::trace::tool_names();
    for (const auto& t : all_tools())
        EXPECT_NE(std::find(names.begin(), names.end(), std::string_view(t.name)), names.end()) << t.name;
}

TEST(Trace, ReportedUnitsAreTheStreamBothWays) {
    const std::size_t sizes[] = {0, 1, 2, 300, 5000};
    const shape shapes[] = {shape::uniform, shape::skewed, shape::runs, shape::text_like};
    for (std::string_view name : rk::trace::tool_names()) {
        const tool_entry& tool = tool_named(name);
        for (std::size_t n : sizes)
            for (shape sh : shapes) {
                const std::uint64_t seed = 777 + n * 13 + static_cast<int>(sh);
                SCOPED_TRACE(std::string(name) + " n=" + std::to_string(n) + " " + shape_name(sh));
                const bytes in = random_input(seed, n, sh);
                const bytes stream = tool.encode(in);

                traced_run enc = trace(name, false, in);
                ASSERT_EQ(enc.code, 0);
                EXPECT_EQ(stream_of(enc.c), stream);
                EXPECT_EQ(enc.out, stream);
                EXPECT_EQ(enc.c.sum.bytes, stream.size());

                traced_run dec = trace(name, true, stream);
                ASSERT_EQ(dec.code, 0);
                EXPECT_EQ(stream_of(dec.c), stream);
                EXPECT_EQ(dec.out, in);

                const auto es = enc.c.symbols(), ds = dec.c.symbols();
                ASSERT_EQ(es.size(), n + 1);
                ASSERT_EQ(ds.size(), n + 1);
                std::size_t lowers = 0, widths = 0;
                for (std::size_t i = 0; i <= n; ++i) {
                    ASSERT_EQ(ds[i]->symbol, i < n ? in[i] : rk::EOF_SYMBOL) << "at " << i;
                    ASSERT_EQ(es[i]->symbol, ds[i]->symbol);
                    ASSERT_EQ(es[i]->steps, ds[i]->steps) << "at " << i;
                    ASSERT_GE(es[i]->steps, 0);
                    if (es[i]->lower.known() && ds[i]->lower.known()) {
                        ASSERT_EQ(es[i]->lower.u, ds[i]->lower.u) << "at " << i;
                        ++lowers;
                    }
                    ASSERT_EQ(es[i]->width.known(), ds[i]->width.known());
                    if (es[i]->width.known()) {
                        ASSERT_EQ(es[i]->width.u, ds[i]->width.u) << "at " << i;
                        ASSERT_EQ(es[i]->width.f, ds[i]->width.f) << "at " << i;
                        ++widths;
                    }
                }
                // A width that steps only scale gives the lower end and the
                // width at every symbol; one a step may cut does not.
                if (enc.c.lay.shape.renorm == rk::trace::renorm_kind::scale) {
                    EXPECT_EQ(lowers, n + 1);  // known on both sides at every symbol
                    EXPECT_EQ(widths, n + 1);
                }
            }
    }
}

// A window shows only its symbols, and what it shows is what the whole run
// shows at those positions: the tracer keeps following the coder outside it.
TEST(Trace, WindowShowsTheSameRowsAsTheWholeRun) {
    const bytes in = random_input(5, 2000, shape::runs);
    for (std::string_view name : rk::trace::tool_names())
        for (bool decoding : {false, true}) {
            SCOPED_TRACE(std::string(name) + (decoding ? " decoding" : " encoding"));
            const bytes src = decoding ? tool_named(name).encode(in) : in;
            traced_run all = trace(name, decoding, src);
            struct win {
                std::uint64_t from, count;
                bool start, flush;
            } wins[] = {{0, 1, true, false}, {700, 50, false, false}, {1990, 100, false, true}, {5000, 3, false, false}};
            for (const auto& w : wins) {
                traced_run part = trace(name, decoding, src, {w.from, w.count});
                ASSERT_EQ(part.code, 0);
                EXPECT_EQ(part.out, all.out);  // the run itself is whole
                EXPECT_EQ(part.c.find(ev::start) != nullptr, w.start);
                EXPECT_EQ(part.c.find(ev::flush) != nullptr, w.flush && !decoding);
                const auto shown = part.c.symbols();
                const std::uint64_t last = std::min<std::uint64_t>(w.from + w.count, in.size() + 1);
                ASSERT_EQ(shown.size(), last > w.from ? last - w.from : 0);
                for (const trace_row* r : shown) {
                    const trace_row* full = all.c.find(ev::symbol, r->pos);
                    ASSERT_TRUE(full);
                    EXPECT_EQ(r->before.size(), full->before.size());
                    for (std::size_t i = 0; i < r->after.size(); ++i) {
                        EXPECT_EQ(r->before[i].u, full->before[i].u);
                        EXPECT_EQ(r->after[i].u, full->after[i].u);
                        EXPECT_EQ(r->after[i].f, full->after[i].f);
                    }
                    EXPECT_EQ(r->lower.u, full->lower.u);
                    EXPECT_EQ(r->steps, full->steps);
                    EXPECT_EQ(r->units, full->units) << "at " << r->pos;
                    EXPECT_EQ(r->past_end, full->past_end);
                }
            }
        }
}

// Bytes read past the end are 0xFF and marked so; a stream the tool cannot
// have written ends the trace with a stop row and the tool's exit code.
TEST(Trace, PastTheEndAndForeignStreams) {
    struct row {
        const char* tool;
        bytes stream;
        int code;
        std::uint64_t priming, priming_past_end;
    } rows[] = {
        {"rc32", {}, 0, 4, 4},           // four 0xFF: target 256, EOF_SYMBOL
        {"rc32", {0x61, 0x9D}, 0, 4, 2},
        {"acbits", {}, 0, 31, 31},
        {"rcnocarry", {}, 6, 4, 4},      // target 257 with total 257
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.tool) + " " + to_hex(r.stream));
        traced_run t = trace(r.tool, true, r.stream);
        EXPECT_EQ(t.code, r.code);
        const trace_row* start = t.c.find(ev::start);
        ASSERT_TRUE(start);
        EXPECT_EQ(start->units.size(), r.priming);
        EXPECT_EQ(start->past_end, r.priming_past_end);
        for (std::size_t i = start->units.size() - start->past_end; i < start->units.size(); ++i)
            EXPECT_EQ(start->units[i], t.c.lay.shape.unit == rk::trace::unit_kind::byte ? 0xFF : 1);
        const trace_row* stop = t.c.find(ev::stop);
        EXPECT_EQ(stop != nullptr, r.code != 0);
        if (stop) {
            EXPECT_EQ(stop->exit_code, r.code);
            EXPECT_EQ(stop->pos, 0u);
        }
    }
}

TEST(Trace, ExactFloatingPointForms) {
    struct row {
        double v;
        bool single;
        const char* dec;
        const char* hex;
    } rows[] = {
        {65280.5, true, "65280.5", "0x1.fe01p+15"},
        {16711808.0, true, "16711808.0", "0x1.fe01p+23"},
        {1095233372414.375, false, "1095233372414.375", "0x1.fe01fe01fccp+39"},
        {0.1, false, "0.1000000000000000055511151231257827021181583404541015625", "0x1.999999999999ap-4"},
        {static_cast<double>(0.1f), true, "0.100000001490116119384765625", "0x1.99999ap-4"},
        {-3.0, false, "-3.0", "-0x1.8p+1"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(rk::trace::exact_decimal(r.v, r.single), r.dec);
        EXPECT_EQ(rk::trace::hex_float(r.v), r.hex);
    }
}

// The two printed forms of one small trace.
TEST(Trace, TextAndCsvForms) {
    const bytes in{0x61};
    auto print = [&](bool csv) {
        std::string s;
        char* buf = nullptr;
        std::size_t len = 0;
        std::FILE* f = open_memstream(&buf, &len);
        rk::trace::memory_input fi(in);
        rk::trace::options opt;
        if (csv) {
            rk::trace::csv_sink sink(f);
            EXPECT_EQ(rk::trace::run("rc32", opt, fi, nullptr, sink), 0);
        } else {
            rk::trace::text_sink sink(f);
            EXPECT_EQ(rk::trace::run("rc32", opt, fi, nullptr, sink), 0);
        }
        std::fclose(f);
        s.assign(buf, len);
        std::free(buf);
        return s;
    };
    const std::string csv = print(true);
    std::istringstream lines(csv);
    std::vector<std::string> l;
    for (std::string x; std::getline(lines, x);) l.push_back(x);
    ASSERT_EQ(l.size(), 5u);
    EXPECT_EQ(l[0],
              "event,pos,symbol,cum,freq,total,halved,halved_from,low_before,carry_before,cache_before,pending_before,range_before,"
              "lower,width,steps,low_after,carry_after,cache_after,pending_after,range_after,bytes,past_end,exit");
    EXPECT_EQ(l[1], "start,,,,,,,,,,,,,,,,0x00000000,0,-1,0,0x100000000,,0,");
    EXPECT_EQ(l[2], "symbol,0,97,97,1,257,,,0x00000000,0,-1,0,0x100000000,0x609F60A0,0xFF00FF,1,0x9F60A000,0,0x60,0,"
                    "0xFF00FF00,,0,");
    EXPECT_EQ(l[3].substr(0, 22), "symbol,1,EOF,257,1,258");
    EXPECT_EQ(l[3].substr(l[3].size() - 6), ",61,0,");
    EXPECT_EQ(l[4].substr(0, 6), "flush,");
    EXPECT_EQ(l[4].substr(l[4].size() - 6), ",9D,0,");

    const std::string text = print(false);
    for (const char* want : {"0x609F60A0", "0xFF00FF ", "0x9F60A000", "| 61\n", "| 9D\n", "# stream: 2 bytes written"})
        EXPECT_NE(text.find(want), std::string::npos) << want << " in\n" << text;
}

// The installed program against the real tools: the bytes column of its CSV
// is the tool's own stream file, -o writes that same file, and decoding with
// -o gives the input back.
namespace {

// The tracer's report goes to a file (or nowhere), its messages nowhere.
int spawn(const std::vector<std::string>& args, const fs::path& to_stdout = {}) {
    const std::string out = to_stdout.empty() ? std::string("/dev/null") : to_stdout.string();
    return run_program(args, {.stdout_path = out.c_str(), .stderr_path = "/dev/null"});
}

// The units of a CSV trace, without those past the end, as bytes.
bytes csv_stream(const std::string& csv) {
    std::istringstream lines(csv);
    std::string line;
    std::getline(lines, line);
    std::vector<std::string> head;
    {
        std::istringstream h(line);
        for (std::string x; std::getline(h, x, ',');) head.push_back(x);
    }
    const std::size_t ucol = static_cast<std::size_t>(std::find_if(head.begin(), head.end(), [](const std::string& x) {
                                                          return x == "bytes" || x == "bits";
                                                      }) -
                                                      head.begin());
    const bool is_bits = head[ucol] == "bits";
    std::string all;
    while (std::getline(lines, line)) {
        std::vector<std::string> f;
        std::istringstream h(line);
        for (std::string x; std::getline(h, x, ',');) f.push_back(x);
        if (f.size() <= ucol + 1) continue;
        const std::size_t past = std::stoull(f[ucol + 1].empty() ? "0" : f[ucol + 1]);
        std::string u = f[ucol];
        u.resize(u.size() - past * (is_bits ? 1 : 2));
        all += u;
    }
    bytes out;
    if (is_bits) {
        for (std::size_t i = 0; i + 8 <= all.size(); i += 8) out.push_back(static_cast<std::uint8_t>(std::stoul(all.substr(i, 8), nullptr, 2)));
    } else {
        for (std::size_t i = 0; i + 2 <= all.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoul(all.substr(i, 2), nullptr, 16)));
    }
    return out;
}

class TraceCli : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        char tmpl[] = "/tmp/rangekit-trace-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(dir); }
    static std::string bin(std::string_view name) { return std::string(RANGEKIT_BIN_DIR) + "/" + std::string(name); }
    std::string slurp(const fs::path& p) {
        std::ifstream f(p);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
};

}  // namespace

TEST_F(TraceCli, CsvBytesAreTheToolsOwnStream) {
    const fs::path in = dir / "in", packed = dir / "packed", csv = dir / "trace.csv", o = dir / "o", back = dir / "back";
    write_file(in, random_input(99, 3000, shape::text_like));
    for (std::string_view name : rk::trace::tool_names()) {
        SCOPED_TRACE(std::string(name));
        ASSERT_EQ(spawn({bin(name), "e", in, packed}), 0);
        ASSERT_EQ(spawn({bin("rctrace"), std::string(name), "e", in, "--csv", "-o", o}, csv), 0);
        EXPECT_EQ(csv_stream(slurp(csv)), read_file(packed));
        EXPECT_EQ(read_file(o), read_file(packed));
        ASSERT_EQ(spawn({bin("rctrace"), std::string(name), "d", packed, "-o", back, "--csv"}, csv), 0);
        EXPECT_EQ(csv_stream(slurp(csv)), read_file(packed));
        EXPECT_EQ(read_file(back), read_file(in));
        // The text form, windowed, runs too.
        ASSERT_EQ(spawn({bin("rctrace"), std::string(name), "e", in, "--from", "10", "--count", "5"}, csv), 0);
        EXPECT_NE(slurp(csv).find("\n       14 "), std::string::npos);
    }
}

// --from and --count around rcfloat's early halving (seed 741): the CSV
// rows of the window, the halved one marked with the total it came from.
TEST_F(TraceCli, WindowAroundAnEarlyHalving) {
    const fs::path in = dir / "in", csv = dir / "trace.csv";
    write_file(in, random_input(741, 65181, shape::three_values));
    ASSERT_EQ(spawn({bin("rctrace"), "rcfloat", "e", in, "--csv", "--from", "65180", "--count", "3"}, csv), 0);
    std::istringstream lines(slurp(csv));
    std::vector<std::string> l;
    for (std::string x; std::getline(lines, x);) l.push_back(x);
    ASSERT_EQ(l.size(), 4u);  // header, two symbols, the flush
    EXPECT_EQ(l[0].substr(0, 51), "event,pos,symbol,cum,freq,total,halved,halved_from,");
    EXPECT_EQ(l[1].substr(0, 36), "symbol,65180,174,21949,21756,65437,,");
    EXPECT_EQ(l[2].substr(0, 43), "symbol,65181,EOF,32847,1,32848,early,65438,");
    EXPECT_EQ(l[3].substr(0, 6), "flush,");
}

TEST_F(TraceCli, UsageAndFileErrors) {
    const fs::path in = dir / "in", empty = dir / "empty", o = dir / "o";
    write_file(in, {1, 2, 3});
    write_file(empty, {});
    struct row {
        const char* label;
        std::vector<std::string> args;
        int code;
    } rows[] = {
        {"too few arguments", {"rc32", "e"}, 1},
        {"unknown tool", {"rc99", "e", in}, 1},
        {"unknown mode", {"rc32", "x", in}, 1},
        {"unknown option", {"rc32", "e", in, "--fast"}, 1},
        {"--from without a count", {"rc32", "e", in, "--from"}, 1},
        {"--count not a number", {"rc32", "e", in, "--count", "ten"}, 1},
        {"missing input", {"rc32", "e", dir / "missing"}, 2},
        {"-o is the input", {"rc32", "e", in, "-o", in}, 3},
        {"-o in a missing directory", {"rc32", "e", in, "-o", dir / "no" / "o"}, 3},
        {"a stream rcnocarry cannot have written", {"rcnocarry", "d", empty, "-o", o}, 6},
        {"help", {"--help"}, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        std::vector<std::string> args{bin("rctrace")};
        args.insert(args.end(), r.args.begin(), r.args.end());
        EXPECT_EQ(spawn(args), r.code);
    }
    EXPECT_EQ(read_file(in), (bytes{1, 2, 3}));
    EXPECT_FALSE(fs::exists(o)) << "a failed run leaves no output";
}

// The rANS methods: rows per block and per symbol, in the decoder's order
// either way, from the scalar reference.
namespace {

using rev = rk::trace::rans_row::event;

struct rans_collected : rk::trace::rans_sink {
    rk::trace::rans_layout lay;
    std::vector<rk::trace::rans_row> rows;
    rk::trace::rans_summary sum;
    bool begun = false, ended = false;
    void begin(const rk::trace::rans_layout& l) override {
        lay = l;
        begun = true;
    }
    void row(const rk::trace::rans_row& r) override { rows.push_back(r); }
    void end(const rk::trace::rans_summary& s) override {
        sum = s;
        ended = true;
    }
    std::vector<const rk::trace::rans_row*> of(rev what) const {
        std::vector<const rk::trace::rans_row*> v;
        for (const auto& r : rows)
            if (r.what == what) v.push_back(&r);
        return v;
    }
};

struct rans_run {
    int code;
    rans_collected c;
    bytes out;
};

rans_run trace_rans(std::string_view method, bool decoding, const bytes& in, rk::trace::window w = {},
                    bool with_output = true) {
    rans_run t;
    rk::trace::memory_input fi(in);
    rk::trace::vector_target fo(t.out);
    rk::trace::options opt;
    opt.decoding = decoding;
    opt.shown = w;
    t.code = rk::trace::run(method, opt, fi, with_output ? &fo : nullptr, t.c);
    return t;
}

// Every row's bytes, in order.
bytes rans_stream_of(const rans_collected& c) {
    bytes out;
    for (const auto& r : c.rows) out.insert(out.end(), r.bytes.begin(), r.bytes.end());
    return out;
}

std::string rans_row_text(const rk::trace::rans_row& r) {
    std::ostringstream o;
    o << static_cast<int>(r.what) << " b" << r.block << " p" << r.pos << " n" << r.length << " t" << r.table_bytes
      << " v" << r.present << " m" << r.payload_bytes << " k" << r.states << " l" << r.lane << " s" << r.symbol << " c"
      << r.cum << " f" << r.freq << " " << std::hex << r.before << " " << r.after << " " << r.word << " "
      << r.word_value << " " << to_hex(r.bytes);
    return o.str();
}

const rangekit::coder_info& method_info(std::string_view name) {
    const rangekit::coder_info* c = rangekit::find_coder(name);
    EXPECT_TRUE(c) << name;
    return *c;
}

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

}  // namespace

// rctrace traces every method of the registry: a tool's with its interval
// rows, a rANS method's with its block and symbol rows. A method of another
// family fails here until it has a trace of its own.
TEST(RansTrace, EveryMethodIsTraced) {
    const auto tools = rk::trace::tool_names(), rans = rk::trace::rans_names();
    for (const auto& c : rangekit::coders()) {
        const bool as_tool = std::find(tools.begin(), tools.end(), c.name) != tools.end();
        const bool as_rans = std::find(rans.begin(), rans.end(), c.name) != rans.end();
        EXPECT_TRUE(as_tool != as_rans) << c.name << " is traced " << (as_tool ? "twice" : "by nothing");
        EXPECT_EQ(as_tool, c.tool) << c.name;
    }
}

// rctrace knows every rANS method of the registry, and the interval rows'
// run refuses them with NOT_INTERVAL before it calls the sink (the bindings
// keep the interval rows' API, and get a clear refusal for these).
TEST(RansTrace, EveryRansMethodIsTraced) {
    std::vector<std::string_view> want;
    for (const auto& c : rangekit::coders())
        if (c.family == "rans") want.push_back(c.name);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(rk::trace::rans_names(), want);
    for (std::string_view name : want) {
        collected c;
        rk::trace::memory_input fi(bytes{1, 2, 3});
        EXPECT_EQ(rk::trace::run(name, {}, fi, nullptr, c), rk::trace::NOT_INTERVAL) << name;
        EXPECT_TRUE(c.rows.empty());
        rans_collected rc;
        EXPECT_EQ(rk::trace::run("rc32", {}, fi, nullptr, rc), rk::trace::UNKNOWN_METHOD);
        EXPECT_FALSE(rc.begun);
    }
    collected none;
    rk::trace::memory_input fi(bytes{});
    EXPECT_EQ(rk::trace::run("no-such-method", {}, fi, nullptr, none), rk::trace::UNKNOWN_METHOD);
}

// For inputs of one symbol to several blocks: the rows' states chain (a
// row's after is the before of the next row of its lane in the block, the
// first before of each lane the state the block stores, the last after L),
// each row's before, freq and cum give its after by the decoder's formula,
// the words and states add up to each payload, the bytes of the rows are the
// method's stream, the symbols are the input, and encoding and decoding give
// the same rows; -o gets the library's stream and the input back.
TEST(RansTrace, RowsChainAndAddUpToTheStream) {
    for (std::string_view name : rk::trace::rans_names()) {
        const auto& info = method_info(name);
        const std::size_t block = info.block_size;
        const std::size_t sizes[] = {0, 1, 3, 37, 5000, 2 * block + 77};
        for (std::size_t n : sizes)
            for (shape sh : {shape::skewed, shape::text_like, shape::runs}) {
                if (n > 5000 && sh != shape::text_like) continue;
                SCOPED_TRACE(std::string(name) + " n=" + std::to_string(n) + " " + shape_name(sh));
                const bytes in = random_input(300 + n + static_cast<int>(sh), n, sh);
                const bytes stream = info.encode(in);

                rans_run enc = trace_rans(name, false, in);
                ASSERT_EQ(enc.code, 0);
                EXPECT_TRUE(enc.out == stream) << "-o is not the library's stream";
                EXPECT_TRUE(rans_stream_of(enc.c) == stream) << "the rows' bytes are not the stream";
                EXPECT_EQ(enc.c.sum.bytes, stream.size());
                rans_run dec = trace_rans(name, true, stream);
                ASSERT_EQ(dec.code, 0);
                EXPECT_TRUE(dec.out == in);
                EXPECT_EQ(dec.c.sum.bytes, stream.size());
                ASSERT_EQ(enc.c.rows.size(), dec.c.rows.size());
                for (std::size_t i = 0; i < enc.c.rows.size(); ++i)
                    ASSERT_EQ(rans_row_text(enc.c.rows[i]), rans_row_text(dec.c.rows[i])) << "row " << i;

                const auto& lay = enc.c.lay;
                const unsigned lanes = lay.lanes;
                const std::uint32_t mask = (std::uint32_t{1} << lay.bits) - 1;
                EXPECT_EQ(lay.block_size, info.block_size);
                std::uint64_t pos = 0, blocks = 0;
                std::size_t r = 0;
                const auto& rows = enc.c.rows;
                while (r < rows.size() && rows[r].what == rev::block) {
                    const auto& b = rows[r++];
                    EXPECT_EQ(b.block, blocks);
                    EXPECT_EQ(b.pos, pos);
                    EXPECT_EQ(b.states, std::min<std::uint32_t>(b.length, lanes));
                    ASSERT_GE(b.bytes.size(), 4u * b.states);
                    std::vector<std::uint32_t> x(lanes, lay.lower_bound);
                    for (unsigned j = 0; j < b.states; ++j) x[j] = le32(&b.bytes[b.bytes.size() - 4 * (b.states - j)]);
                    std::uint64_t words = 0;
                    for (std::uint32_t i = 0; i < b.length; ++i, ++r) {
                        ASSERT_LT(r, rows.size());
                        const auto& s = rows[r];
                        ASSERT_EQ(s.what, rev::symbol);
                        ASSERT_EQ(s.pos, pos + i);
                        ASSERT_EQ(s.symbol, in[pos + i]) << "at " << s.pos;
                        ASSERT_EQ(s.lane, i % lanes);
                        ASSERT_EQ(s.before, x[s.lane]) << "lane " << s.lane << " at " << s.pos << ": not the after of its last row";
                        ASSERT_GE(s.before, lay.lower_bound);
                        ASSERT_GE(s.freq, 1u);
                        // x' = f * (x >> B) + (x mod 2^B) - c, then the word below it when x' < L.
                        const std::uint64_t slot = s.before & mask;
                        ASSERT_TRUE(slot >= s.cum && slot < s.cum + s.freq) << "at " << s.pos;
                        const std::uint64_t mid = std::uint64_t{s.freq} * (s.before >> lay.bits) + slot - s.cum;
                        if (s.word) {
                            ASSERT_LT(mid, lay.lower_bound);
                            ASSERT_EQ(s.after, (mid << 16) | s.word_value) << "at " << s.pos;
                            ASSERT_EQ(s.bytes, (bytes{static_cast<std::uint8_t>(s.word_value), static_cast<std::uint8_t>(s.word_value >> 8)}));
                            ++words;
                        } else {
                            ASSERT_GE(mid, lay.lower_bound);
                            ASSERT_EQ(s.after, mid) << "at " << s.pos;
                            ASSERT_TRUE(s.bytes.empty());
                        }
                        x[s.lane] = s.after;
                    }
                    for (unsigned j = 0; j < lanes; ++j) EXPECT_EQ(x[j], lay.lower_bound) << "lane " << j << " ends elsewhere";
                    EXPECT_EQ(4 * b.states + 2 * words, b.payload_bytes) << "block " << b.block;
                    pos += b.length;
                    ++blocks;
                }
                EXPECT_EQ(pos, n);
                EXPECT_EQ(blocks, (n + block - 1) / block);
                ASSERT_EQ(r + 1, rows.size());
                EXPECT_EQ(rows[r].what, rev::end);
                EXPECT_EQ(rows[r].pos, n);
                EXPECT_EQ(enc.c.sum.symbols, n);
                EXPECT_EQ(enc.c.sum.blocks, blocks);
            }
    }
}

// A window shows its symbols and the heads of the blocks that hold them, the
// same rows as the whole run; without an output the run stops after the
// window's last block.
TEST(RansTrace, WindowShowsTheSameRowsAsTheWholeRun) {
    for (std::string_view name : rk::trace::rans_names()) {
        const auto& info = method_info(name);
        const std::uint64_t block = info.block_size, n = 3 * block + 10;
        const bytes in = random_input(8, n, shape::text_like);
        const bytes stream = info.encode(in);
        for (bool decoding : {false, true}) {
            SCOPED_TRACE(std::string(name) + (decoding ? " decoding" : " encoding"));
            const bytes& src = decoding ? stream : in;
            rans_run all = trace_rans(name, decoding, src);
            ASSERT_EQ(all.code, 0);
            std::map<std::pair<int, std::uint64_t>, std::string> whole;
            for (const auto& r : all.c.rows) whole[{static_cast<int>(r.what), r.what == rev::block ? r.block : r.pos}] = rans_row_text(r);
            struct win {
                std::uint64_t from, count;
                std::vector<std::uint64_t> blocks;
                bool end;
            } wins[] = {{0, 1, {0}, false},
                        {block - 2, 5, {0, 1}, false},
                        {2 * block + 3, 10, {2}, false},
                        {n - 4, 100, {3}, true},
                        {n, 1, {}, true},
                        {n + 5, 3, {}, false}};
            for (const auto& w : wins) {
                SCOPED_TRACE("from " + std::to_string(w.from));
                for (bool with_output : {true, false}) {
                    rans_run part = trace_rans(name, decoding, src, {w.from, w.count}, with_output);
                    ASSERT_EQ(part.code, 0);
                    if (with_output) {
                        EXPECT_TRUE(part.out == all.out);
                    }
                    std::vector<std::uint64_t> blocks;
                    std::uint64_t symbols = 0;
                    bool end = false;
                    for (const auto& r : part.c.rows) {
                        if (r.what == rev::block) blocks.push_back(r.block);
                        if (r.what == rev::symbol) {
                            ++symbols;
                            EXPECT_TRUE(r.pos >= w.from && r.pos - w.from < w.count) << r.pos;
                        }
                        end = end || r.what == rev::end;
                        const auto key = std::make_pair(static_cast<int>(r.what), r.what == rev::block ? r.block : r.pos);
                        ASSERT_TRUE(whole.count(key));
                        EXPECT_EQ(rans_row_text(r), whole[key]);
                    }
                    EXPECT_EQ(blocks, w.blocks);
                    EXPECT_EQ(symbols, std::min(w.count, n > w.from ? n - w.from : 0));
                    EXPECT_EQ(end, w.end);
                    // Stopped early without an output, unless the window reaches the end.
                    EXPECT_EQ(part.c.sum.stopped, !with_output && !w.end && w.from < n);
                }
            }
        }
    }
}

// A stream the method cannot have written ends the trace with a stop row
// that says what is wrong, and exit 6; the rows before it stand.
TEST(RansTrace, ForeignStreamsStopWithTheFault) {
    for (std::string_view name : rk::trace::rans_names()) {
        const auto& info = method_info(name);
        const bytes in = random_input(9, 2000, shape::text_like);
        const bytes good = info.encode(in);
        bytes extended = cat(good, hex("00"));
        bytes cut(good.begin(), good.end() - 10);
        bytes no_end(good.begin(), good.end() - 1);
        bytes bad_length = good;
        bad_length[0] = 0xFF;  // 2000 = D0 0F: a length past the block size
        bad_length[1] = 0xFF;
        bad_length[2] = 0x7F;
        bytes bad_state = good;
        // The first state's top bytes zeroed: below L. The payload follows
        // the head, whose length the trace reports.
        const rans_run ok = trace_rans(name, true, good);
        ASSERT_EQ(ok.code, 0);
        const auto head = ok.c.of(rev::block).at(0)->bytes.size() - 4 * ok.c.of(rev::block).at(0)->states;
        bad_state[head + 2] = 0;
        bad_state[head + 3] = 0;
        struct row {
            const char* label;
            bytes stream;
            const char* why;
            bool symbols;  // some symbol rows come before the stop
        } rows[] = {
            {"empty", {}, "ends before its end", false},
            {"bytes after the end", extended, "bytes after the end", true},
            {"payload cut short", cut, "cut short", false},
            {"no end", no_end, "ends before its end", true},
            {"a length past the block size", bad_length, "its length is no number", false},
            {"a state below L", bad_state, "is no payload of this coder", false},
        };
        for (const auto& r : rows) {
            SCOPED_TRACE(std::string(name) + ": " + r.label);
            rans_run t = trace_rans(name, true, r.stream);
            EXPECT_EQ(t.code, 6);
            ASSERT_FALSE(t.c.rows.empty());
            const auto& stop = t.c.rows.back();
            EXPECT_EQ(stop.what, rev::stop);
            EXPECT_EQ(stop.exit_code, 6);
            EXPECT_NE(stop.why.find(r.why), std::string::npos) << stop.why;
            EXPECT_EQ(!t.c.of(rev::symbol).empty(), r.symbols);
            EXPECT_EQ(t.c.sum.exit_code, 6);
            // What the library says of the same stream.
            EXPECT_EQ(info.decode(r.stream, rangekit::no_limit).result, rangekit::status::bad_stream);
        }
    }
}

// rctrace on a rANS method: the bytes column of its CSV is the method's
// stream (the library's, the one the rangekit command frames), -o writes it,
// decoding with -o gives the input back, and the text form runs windowed.
// A stream the method cannot have written exits 6.
TEST_F(TraceCli, RansCsvBytesAreTheStream) {
    const fs::path in = dir / "in", csv = dir / "trace.csv", o = dir / "o", back = dir / "back", bad = dir / "bad";
    const bytes input = random_input(77, 300000, shape::text_like);  // three blocks
    write_file(in, input);
    write_file(bad, {0x05, 0x00});
    auto csv_bytes = [&](const std::string& text) {
        std::istringstream lines(text);
        std::string line;
        std::getline(lines, line);
        std::vector<std::string> head;
        {
            std::istringstream h(line);
            for (std::string x; std::getline(h, x, ',');) head.push_back(x);
        }
        const auto col = static_cast<std::size_t>(std::find(head.begin(), head.end(), "bytes") - head.begin());
        EXPECT_LT(col, head.size());
        std::string all;
        while (std::getline(lines, line)) {
            std::vector<std::string> f;
            std::istringstream h(line);
            for (std::string x; std::getline(h, x, ',');) f.push_back(x);
            if (f.size() > col) all += f[col];
        }
        bytes out;
        for (std::size_t i = 0; i + 2 <= all.size(); i += 2)
            out.push_back(static_cast<std::uint8_t>(std::stoul(all.substr(i, 2), nullptr, 16)));
        return out;
    };
    for (std::string_view name : rk::trace::rans_names()) {
        SCOPED_TRACE(std::string(name));
        const bytes stream = rangekit::find_coder(name)->encode(input);
        ASSERT_EQ(spawn({bin("rctrace"), std::string(name), "e", in, "--csv", "-o", o}, csv), 0);
        EXPECT_TRUE(csv_bytes(slurp(csv)) == stream);
        EXPECT_TRUE(read_file(o) == stream);
        ASSERT_EQ(spawn({bin("rctrace"), std::string(name), "d", o, "-o", back, "--csv"}, csv), 0);
        EXPECT_TRUE(csv_bytes(slurp(csv)) == stream);
        EXPECT_TRUE(read_file(back) == input);
        ASSERT_EQ(spawn({bin("rctrace"), std::string(name), "e", in, "--from", "131070", "--count", "5"}, csv), 0);
        const std::string text = slurp(csv);
        EXPECT_NE(text.find("\n   131074 "), std::string::npos) << text;
        EXPECT_NE(text.find("\nblock 1 at 131072: "), std::string::npos) << text;
        EXPECT_NE(text.find("# stopped after the last symbol shown"), std::string::npos) << text;
        EXPECT_EQ(spawn({bin("rctrace"), std::string(name), "d", bad, "-o", back}, csv), 6);
        EXPECT_NE(slurp(csv).find("exit 6: "), std::string::npos);
    }
}
