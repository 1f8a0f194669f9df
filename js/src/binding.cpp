// The library's methods for JavaScript: a WebAssembly module with a small C
// interface, which js/src/index.js wraps. Every stream is the library's own,
// the tools' for their methods: whole buffers run the library's drivers
// (rangekit.hpp), a caller's own model the very interval coder records
// (symbols.hpp). A method is named by its place in rangekit::coders().
//
// Memory is the caller's to manage through rk_alloc and rk_free. A call that
// makes bytes (encode, decode, finish) leaves them in one result buffer that
// the caller copies out (rk_result_data, rk_result_size) and gives back
// (rk_result_release) before the next such call: the module serves one
// thread, as every instance of a WebAssembly module does.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <rangekit/file.hpp>
#include <rangekit/rangekit.hpp>
#include <rangekit/symbols.hpp>

#include "trace/columns.hpp"
#include "trace/row.hpp"
#include "trace/run.hpp"

static_assert(FLT_EVAL_METHOD == 0, "rcfloat and rcdouble need each float and double operation rounded on its own");
static_assert(sizeof(void*) == 4, "the interface passes pointers and sizes as 32-bit numbers");

#define RK_EXPORT(name) extern "C" __attribute__((used, export_name(#name)))

// Called by the whole-buffer calls that report progress, every PROGRESS_STEP
// bytes: done and total bytes of the input (for decoding: of the stream).
// Returns 0 to stop the run.
extern "C" __attribute__((import_module("env"), import_name("rk_progress"))) int rk_progress(double done, double total);

// Named rather than anonymous: the channels' functions are found by the
// driver's templates, which clang does not see as uses of internal ones.
namespace rkjs {

using rangekit::methods;
using rangekit::registry;
using status = rangekit::status;

constexpr std::size_t PROGRESS_STEP = std::size_t{1} << 20;

std::vector<std::uint8_t> result;      // the bytes of the last call that made any
std::uint32_t last_index = 0;          // encode_many: the symbol refused
std::uint32_t last_target = 0;         // decoder target

// The number of a status as the interface gives it.
int code_of(status s) { return static_cast<int>(s); }
constexpr int CANCELLED = 100;

// f.template operator()<E>() for the method at `index` of coders(), which
// lists the entries of `methods` in their order.
template <class F>
void with_entry(std::uint32_t index, F&& f) {
    std::uint32_t i = 0;
    methods::for_each([&]<class E>() {
        if (i++ == index) f.template operator()<E>();
    });
}


// --- Progress ----------------------------------------------------------------

// A buffer read a byte at a time, which (if asked to) reports how far it
// has got every PROGRESS_STEP bytes and ends early, as if the input ended
// there, when told to stop. Unasked, it is a plain memory source: one
// comparison per byte, the end its only mark.
struct progress_source {
    const std::uint8_t* begin;
    const std::uint8_t* pos;
    const std::uint8_t* mark;  // where to report next; never past end
    const std::uint8_t* end;
    bool stopped = false;

    progress_source(std::span<const std::uint8_t> in, bool report)
        : begin(in.data()), pos(in.data()), mark(report ? in.data() : in.data() + in.size()), end(in.data() + in.size()) {}

    int step() {
        if (pos == end) return EOF;
        if (!rk_progress(static_cast<double>(pos - begin), static_cast<double>(end - begin))) {
            stopped = true;
            end = mark = pos;
            return EOF;
        }
        mark = end - pos > static_cast<std::ptrdiff_t>(PROGRESS_STEP) ? pos + PROGRESS_STEP : end;
        return *pos++;
    }
};

int get_byte(progress_source* s) { return s->pos != s->mark ? *s->pos++ : s->step(); }
int put_byte(progress_source*, std::uint32_t) { return EOF; }
bool channel_failed(progress_source*) { return false; }

// A byte vector, with a limit, which (if asked to) reports the progress of
// its stream's source every PROGRESS_STEP bytes of output (a short stream
// may decode to a very long output) and refuses further bytes when told to
// stop.
struct progress_sink {
    std::vector<std::uint8_t>* out;
    std::uint64_t limit;
    const progress_source* src;
    std::size_t mark;  // where to report next, or never
    bool refused = false, stopped = false;

    progress_sink(std::vector<std::uint8_t>* o, std::uint64_t l, const progress_source* s, bool report)
        : out(o), limit(l), src(s), mark(report ? PROGRESS_STEP : ~std::size_t{0}) {}
};

int put_byte(progress_sink* s, std::uint32_t b) {
    if (s->out->size() >= s->limit || s->stopped) {
        s->refused = true;
        return EOF;
    }
    if (s->out->size() == s->mark) {
        s->mark += PROGRESS_STEP;
        if (!rk_progress(static_cast<double>(s->src->pos - s->src->begin),
                         static_cast<double>(s->src->end - s->src->begin))) {
            s->stopped = s->refused = true;
            return EOF;
        }
    }
    s->out->push_back(static_cast<std::uint8_t>(b));
    return static_cast<int>(b & 0xFFu);
}
int get_byte(progress_sink*) { return EOF; }
bool channel_failed(progress_sink* s) { return s->refused; }

// The whole-buffer calls write into the result buffer itself rather than a
// vector of their own: a call that runs out of memory stops the module's
// code where it is (abort), and the result buffer is the one allocation
// the caller can give back then (rk_result_release). Without progress they
// run the library's own passes (rangekit.hpp), with progress the driver
// over the channels above; a static method's, the library's block loops
// over memory, and with progress its streaming calls, whose callbacks
// report.

// A static method's streaming calls over a buffer in memory and the result
// buffer, reporting progress every PROGRESS_STEP bytes of input (of the
// stream, decoding) and, decoding, of output (a short stream may decode to
// a very long output); a stop refuses the next read or write.
struct progress_callbacks {
    std::span<const std::uint8_t> in;
    bool decoding;
    std::size_t pos = 0, next_in = 0, next_out = PROGRESS_STEP;
    bool stopped = false;

    bool report() {
        if (!stopped && !rk_progress(static_cast<double>(pos), static_cast<double>(in.size()))) stopped = true;
        return !stopped;
    }
    rangekit::read_callback reader() {
        return [this](std::uint8_t* buf, std::size_t n) -> std::ptrdiff_t {
            if (pos >= next_in) {
                next_in = pos + PROGRESS_STEP;
                if (!report()) return -1;
            }
            const std::size_t k = std::min(n, in.size() - pos);
            if (k) std::memcpy(buf, in.data() + pos, k);
            pos += k;
            return static_cast<std::ptrdiff_t>(k);
        };
    }
    rangekit::write_callback writer() {
        return [this](const std::uint8_t* p, std::size_t n) {
            result.insert(result.end(), p, p + n);
            if (decoding && result.size() >= next_out) {
                next_out = result.size() + PROGRESS_STEP;
                if (!report()) return false;
            }
            return true;
        };
    }
};

template <class Entry>
int encode_whole(std::span<const std::uint8_t> in, bool report) {
    if constexpr (rk::static_entry<Entry>) {
        if (!report) {
            Entry::driver::encode(in, result);
            return code_of(status::done);
        }
        progress_callbacks io{in, false};
        const status s = rangekit::encode<Entry>(io.reader(), io.writer());
        return io.stopped ? CANCELLED : code_of(s);
    } else {
        result.reserve(in.size() + 64);
        rk::vector_sink sink{&result};
        bool stopped = false;
        if (!report) {
            rk::memory_source src{in.data(), in.data() + in.size()};
            rangekit::detail::encode_pass<Entry>(&src, &sink);
        } else {
            progress_source src(in, true);
            typename Entry::template record<rk::vector_sink*> c{};
            rk::tool_driver<decltype(c)>::encode(c, &src, &sink);
            stopped = src.stopped;
        }
        sink.finish();  // the result holds what was written, no more
        return stopped ? CANCELLED : code_of(status::done);
    }
}

template <class Entry>
int decode_whole(std::span<const std::uint8_t> in, std::uint64_t limit, bool report) {
    if constexpr (rk::static_entry<Entry>) {
        if (!report) return code_of(rangekit::detail::decode_static<Entry>(in, limit, result));
        progress_callbacks io{in, true};
        const status s = rangekit::decode<Entry>(io.reader(), io.writer(), limit);
        return io.stopped ? CANCELLED : code_of(s);
    } else {
        rk::run_status r;
        bool refused, stopped = false;
        if (!report) {
            rk::memory_source src{in.data(), in.data() + in.size()};
            rk::vector_sink sink{&result, limit};
            r = rangekit::detail::decode_pass<Entry>(&src, &sink);
            sink.finish();
            refused = sink.refused;
        } else {
            progress_source src(in, true);
            progress_sink sink(&result, limit, &src, true);
            typename Entry::template record<progress_source*> c{};
            r = rk::tool_driver<decltype(c)>::decode(c, &src, &sink);
            refused = sink.refused;
            stopped = src.stopped || sink.stopped;
        }
        if (stopped) return CANCELLED;
        if (refused) return code_of(status::output_limit);
        return code_of(rangekit::detail::from_run(r));
    }
}

// The model's ideal bits and its side bits (rangekit.hpp's ideal_bits and
// side_bits), reporting progress when asked to.
struct model_bits {
    double ideal = 0, side = 0;
};

template <class Entry>
model_bits bits_whole(std::span<const std::uint8_t> in, bool report, bool& stopped) {
    if constexpr (rk::static_entry<Entry>) {
        std::size_t mark = report ? 0 : ~std::size_t{0};
        const auto cost = Entry::driver::costs(in, [&](std::size_t done) {
            if (done < mark) return true;
            mark = done + PROGRESS_STEP;
            stopped = !rk_progress(static_cast<double>(done), static_cast<double>(in.size()));
            return !stopped;
        });
        return {cost.ideal_bits, cost.side_bits};
    } else {
        progress_source src(in, report);
        rk::discard_sink sink;
        rangekit::bit_sum bits;
        using record = typename Entry::template record<rk::discard_sink*>;
        record c{};
        rk::tool_driver<record, rangekit::summing_observer>::encode(c, &src, &sink, rangekit::summing_observer(&bits));
        stopped = src.stopped;
        return {bits.sum, rangekit::side_bits<Entry>(in)};
    }
}

std::span<const std::uint8_t> bytes_at(const std::uint8_t* p, std::uint32_t n) { return {p, n}; }

// A limit from JavaScript: a whole number of bytes below 2^53, or negative
// for none.
std::uint64_t limit_of(double limit) {
    return limit < 0 ? rangekit::no_limit : static_cast<std::uint64_t>(limit);
}

// --- A caller's own model ------------------------------------------------------

using any_encoder = registry::variant_of<rangekit::symbol_encoder>;
using any_decoder = registry::variant_of<rangekit::symbol_decoder>;

int fault_code(rangekit::symbol_fault f) { return static_cast<int>(f); }

// --- Traces -------------------------------------------------------------------

using rk::trace::number;

// One column of a trace: its name, the type of its elements as index.js
// names them, and the bytes.
struct column {
    std::string name;
    const char* type;
    std::vector<std::uint8_t> bytes;

    template <class T>
    void push(T v) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
        bytes.insert(bytes.end(), p, p + sizeof v);
    }
};

const char* type_of(number::kind k) {
    switch (k) {
        case number::kind::signed_int: return "i64";
        case number::kind::binary32:
        case number::kind::binary64: return "f64";
        default: return "u64";
    }
}

void put(column& c, number::kind k, const number& n) {
    switch (k) {
        case number::kind::signed_int: c.push<std::int64_t>(n.known() ? n.s : 0); break;
        case number::kind::binary32:
        case number::kind::binary64:
            c.push<double>(!n.known() ? std::nan("") : n.floating() ? n.f : static_cast<double>(static_cast<std::uint64_t>(n.u)));
            break;
        default: c.push<std::uint64_t>(n.known() ? static_cast<std::uint64_t>(n.u) : 0); break;
    }
}

// A register's value as JSON: integers as strings of digits (index.js makes
// them BigInts, exactly), floating-point values as numbers (JSON cannot
// write NaN or an infinity: those as strings too).
std::string json_of(const number& n) {
    switch (n.k) {
        case number::kind::signed_int: return "\"" + std::to_string(n.s) + "\"";
        case number::kind::unsigned_int: return "\"" + std::to_string(static_cast<std::uint64_t>(n.u)) + "\"";
        case number::kind::binary32:
        case number::kind::binary64: {
            if (!std::isfinite(n.f)) return std::isnan(n.f) ? "\"NaN\"" : n.f > 0 ? "\"Infinity\"" : "\"-Infinity\"";
            char buf[40];
            std::snprintf(buf, sizeof buf, "%.17g", n.f);
            return buf;
        }
        default: return "null";
    }
}

// The rows of a run, gathered column by column (as the Python module's
// trace): the symbol rows as columns, the start and flush rows apart.
class column_sink final : public rk::trace::column_rows {
public:
    enum fixed { pos, symbol, cum, freq, total, model_halved, early_halved, halved_from, FIXED };
    std::vector<column> cols;  // the fixed ones, each register before and after, then the rest
    std::size_t lower = 0, lower_known = 0, width = 0, width_known = 0, steps = 0, units = 0, past_end = 0,
                ideal = 0, spent = 0;
    std::vector<std::uint8_t> moved;  // every unit, start to flush

    void laid_out() override {
        cols = {{"pos", "f64", {}},          {"symbol", "u32", {}},       {"cum", "u32", {}},
                {"freq", "u32", {}},         {"total", "u32", {}},        {"model_halved", "bool", {}},
                {"early_halved", "bool", {}}, {"halved_from", "f64", {}}};
        for (const auto& c : lay.registers) cols.push_back({std::string(c.name) + "_before", type_of(c.kind), {}});
        for (const auto& c : lay.registers) cols.push_back({std::string(c.name) + "_after", type_of(c.kind), {}});
        const char* narrowing = narrowing_kind() == number::kind::binary64 ? "f64" : "u64";
        const auto add = [&](const char* name, const char* type) {
            cols.push_back({name, type, {}});
            return cols.size() - 1;
        };
        lower = add("lower", narrowing);
        lower_known = add("lower_known", "bool");
        width = add("width", narrowing);
        width_known = add("width_known", "bool");
        steps = add("steps", "i32");
        units = add("units", "u32");
        past_end = add("past_end", "u32");
        ideal = add("ideal_bits", "f64");
        spent = add("spent_bits", "f64");
    }

    void units_moved(std::span<const std::uint8_t> u) override { moved.insert(moved.end(), u.begin(), u.end()); }

    void symbol_row(const rk::trace::trace_row& r, double ideal_bits, double spent_bits) override {
        cols[pos].push<double>(static_cast<double>(r.pos));
        cols[symbol].push<std::uint32_t>(r.symbol);
        cols[cum].push<std::uint32_t>(r.cum);
        cols[freq].push<std::uint32_t>(r.freq);
        cols[total].push<std::uint32_t>(r.total);
        cols[model_halved].push<std::uint8_t>(r.model_halved);
        cols[early_halved].push<std::uint8_t>(r.early_halved);
        cols[halved_from].push<double>(static_cast<double>(r.halved_from));
        const std::size_t n = lay.registers.size();
        for (std::size_t i = 0; i < n; ++i) {
            put(cols[FIXED + i], lay.registers[i].kind, i < r.before.size() ? r.before[i] : number{});
            put(cols[FIXED + n + i], lay.registers[i].kind, i < r.after.size() ? r.after[i] : number{});
        }
        cols[lower_known].push<std::uint8_t>(r.lower.known());
        cols[width_known].push<std::uint8_t>(r.width.known());
        put(cols[lower], narrowing_kind(), r.lower);
        put(cols[width], narrowing_kind(), r.width);
        cols[steps].push<std::int32_t>(static_cast<std::int32_t>(r.steps));
        cols[units].push<std::uint32_t>(static_cast<std::uint32_t>(r.units.size()));
        cols[past_end].push<std::uint32_t>(static_cast<std::uint32_t>(r.past_end));
        cols[ideal].push<double>(ideal_bits);
        cols[spent].push<double>(spent_bits);
    }

    // What index.js needs besides the columns' bytes, as JSON.
    std::string meta(int exit_code) const {
        std::string j = "{\"coder\":\"" + std::string(lay.tool) + "\",\"decoding\":" + (lay.decoding ? "true" : "false");
        j += ",\"unit\":\"" + std::string(unit_bits() == 8 ? "byte" : "bit") + "\"";
        j += ",\"windowBits\":" + std::to_string(lay.shape.window_bits);
        j += ",\"registers\":[";
        for (std::size_t i = 0; i < lay.registers.size(); ++i)
            j += std::string(i ? "," : "") + "\"" + lay.registers[i].name + "\"";
        j += "],\"columns\":[";
        for (std::size_t i = 0; i < cols.size(); ++i)
            j += std::string(i ? "," : "") + "[\"" + cols[i].name + "\",\"" + cols[i].type + "\"]";
        j += "],\"start\":" + regs(start_regs) + ",\"startUnits\":" + std::to_string(start_units);
        j += ",\"flush\":" + (flush_regs.empty() ? std::string("null") : regs(flush_regs));
        j += ",\"flushUnits\":" + std::to_string(flush_units);
        j += ",\"streamBytes\":" + std::to_string(sum.bytes) + ",\"exitCode\":" + std::to_string(exit_code) + "}";
        return j;
    }

private:
    std::string regs(const std::vector<number>& v) const {
        std::string j = "{";
        for (std::size_t i = 0; i < lay.registers.size() && i < v.size(); ++i)
            j += std::string(i ? "," : "") + "\"" + lay.registers[i].name + "\":" + json_of(v[i]);
        return j + "}";
    }
};

struct trace_result {
    column_sink sink;
    std::string meta;
};

}  // namespace rkjs

using namespace rkjs;

// --- The build ----------------------------------------------------------------------

#ifndef RANGEKIT_VERSION
#error "RANGEKIT_VERSION: the project's version (CMake's project()), set by scripts/build.mjs"
#endif
RK_EXPORT(rk_version) const char* rk_version() { return RANGEKIT_VERSION; }
RK_EXPORT(rk_version_size) std::uint32_t rk_version_size() { return sizeof RANGEKIT_VERSION - 1; }

// --- Memory ----------------------------------------------------------------------

RK_EXPORT(rk_alloc) void* rk_alloc(std::uint32_t n) { return std::malloc(n ? n : 1); }
RK_EXPORT(rk_free) void rk_free(void* p) { std::free(p); }

RK_EXPORT(rk_result_data) const std::uint8_t* rk_result_data() { return result.data(); }
RK_EXPORT(rk_result_size) std::uint32_t rk_result_size() { return static_cast<std::uint32_t>(result.size()); }
RK_EXPORT(rk_result_release) void rk_result_release() { std::vector<std::uint8_t>().swap(result); }

// --- The coders ------------------------------------------------------------------

RK_EXPORT(rk_coder_count) std::uint32_t rk_coder_count() { return static_cast<std::uint32_t>(rangekit::coders().size()); }

RK_EXPORT(rk_coder_name) const char* rk_coder_name(std::uint32_t i) { return rangekit::coders()[i].name.data(); }
RK_EXPORT(rk_coder_name_size) std::uint32_t rk_coder_name_size(std::uint32_t i) {
    return static_cast<std::uint32_t>(rangekit::coders()[i].name.size());
}
// The stable number of a coder, which never changes between versions.
RK_EXPORT(rk_coder_id) std::uint32_t rk_coder_id(std::uint32_t i) { return rangekit::coders()[i].id; }
RK_EXPORT(rk_coder_threshold) std::uint32_t rk_coder_threshold(std::uint32_t i) {
    return rangekit::coders()[i].rescale_threshold;
}
// -1 for none.
RK_EXPORT(rk_coder_length_limit) double rk_coder_length_limit(std::uint32_t i) {
    const std::uint64_t l = rangekit::coders()[i].length_limit;
    return l == rangekit::no_limit ? -1.0 : static_cast<double>(l);
}
// Bits: 1 rescales, 2 halves_early, 4 may_refuse, 8 trims_tail, 16 tool.
RK_EXPORT(rk_coder_traits) std::uint32_t rk_coder_traits(std::uint32_t i) {
    const auto& c = rangekit::coders()[i];
    return (c.rescales ? 1u : 0u) | (c.halves_early ? 2u : 0u) | (c.may_refuse ? 4u : 0u) | (c.trims_tail ? 8u : 0u) |
           (c.tool ? 16u : 0u);
}
// The coder's family ("interval", "rans") and the model's name.
RK_EXPORT(rk_coder_family) const char* rk_coder_family(std::uint32_t i) { return rangekit::coders()[i].family.data(); }
RK_EXPORT(rk_coder_family_size) std::uint32_t rk_coder_family_size(std::uint32_t i) {
    return static_cast<std::uint32_t>(rangekit::coders()[i].family.size());
}
RK_EXPORT(rk_coder_model) const char* rk_coder_model(std::uint32_t i) { return rangekit::coders()[i].model.data(); }
RK_EXPORT(rk_coder_model_size) std::uint32_t rk_coder_model_size(std::uint32_t i) {
    return static_cast<std::uint32_t>(rangekit::coders()[i].model.size());
}
// A static model's block, 0 for the adaptive model.
RK_EXPORT(rk_coder_block_size) std::uint32_t rk_coder_block_size(std::uint32_t i) {
    return rangekit::coders()[i].block_size;
}

// --- Whole buffers ---------------------------------------------------------------

// The stream in the result buffer; a status (0, or CANCELLED with progress).
RK_EXPORT(rk_encode) int rk_encode(std::uint32_t coder, const std::uint8_t* in, std::uint32_t n, int progress) {
    result.clear();
    int r = 0;
    with_entry(coder, [&]<class E>() { r = encode_whole<E>(bytes_at(in, n), progress != 0); });
    return r;
}

// The output in the result buffer (up to the limit); a status: 0 done,
// 1 bad stream, 2 output limit, or CANCELLED.
RK_EXPORT(rk_decode) int rk_decode(std::uint32_t coder, const std::uint8_t* in, std::uint32_t n, double limit,
                                   int progress) {
    result.clear();
    int r = 0;
    with_entry(coder, [&]<class E>() { r = decode_whole<E>(bytes_at(in, n), limit_of(limit), progress != 0); });
    return r;
}

// NaN when cancelled.
RK_EXPORT(rk_ideal_bits) double rk_ideal_bits(std::uint32_t coder, const std::uint8_t* in, std::uint32_t n,
                                              int progress) {
    double bits = 0;
    bool stopped = false;
    with_entry(coder, [&]<class E>() { bits = bits_whole<E>(bytes_at(in, n), progress != 0, stopped).ideal; });
    return stopped ? std::numeric_limits<double>::quiet_NaN() : bits;
}

// NaN when cancelled.
RK_EXPORT(rk_side_bits) double rk_side_bits(std::uint32_t coder, const std::uint8_t* in, std::uint32_t n,
                                            int progress) {
    double bits = 0;
    bool stopped = false;
    with_entry(coder, [&]<class E>() {
        if constexpr (rk::static_entry<E>)
            bits = bits_whole<E>(bytes_at(in, n), progress != 0, stopped).side;
        else
            bits = rangekit::side_bits<E>(bytes_at(in, n));  // none: the decoder rebuilds the adaptive model
    });
    return stopped ? std::numeric_limits<double>::quiet_NaN() : bits;
}

// --- Encoder and Decoder for a caller's own model ----------------------------------
// Each call returns a symbol_fault's number, 0 for none. They are the
// interval coders' records: for a method of another family the object is
// null.

RK_EXPORT(rk_encoder_new) any_encoder* rk_encoder_new(std::uint32_t coder) {
    any_encoder* e = nullptr;
    with_entry(coder, [&]<class E>() {
        if constexpr (rk::interval_entry<E>) e = new any_encoder(std::in_place_type<rangekit::symbol_encoder<E>>);
    });
    return e;
}
RK_EXPORT(rk_encoder_delete) void rk_encoder_delete(any_encoder* e) { delete e; }
RK_EXPORT(rk_encoder_check) int rk_encoder_check(const any_encoder* e, std::uint32_t cum, std::uint32_t freq,
                                                 std::uint32_t total) {
    return fault_code(std::visit([&](const auto& x) { return x.check(cum, freq, total); }, *e));
}
RK_EXPORT(rk_encoder_encode) int rk_encoder_encode(any_encoder* e, std::uint32_t cum, std::uint32_t freq,
                                                   std::uint32_t total) {
    return fault_code(std::visit([&](auto& x) { return x.encode(cum, freq, total); }, *e));
}
// All n symbols, or none: the one refused in rk_last_index.
RK_EXPORT(rk_encoder_encode_many) int rk_encoder_encode_many(any_encoder* e, const std::uint32_t* cums,
                                                             const std::uint32_t* freqs, const std::uint32_t* totals,
                                                             std::uint32_t n) {
    const rangekit::encode_many_result r =
        std::visit([&](auto& x) { return x.encode_many(cums, freqs, totals, n); }, *e);
    last_index = static_cast<std::uint32_t>(r.index);
    return fault_code(r.fault);
}
RK_EXPORT(rk_last_index) std::uint32_t rk_last_index() { return last_index; }
// The stream in the result buffer.
RK_EXPORT(rk_encoder_finish) int rk_encoder_finish(any_encoder* e) {
    if (std::visit([](const auto& x) { return x.finished(); }, *e)) return fault_code(rangekit::symbol_fault::finished);
    result = std::visit([](auto& x) { return x.finish(); }, *e);
    return 0;
}
RK_EXPORT(rk_encoder_finished) int rk_encoder_finished(const any_encoder* e) {
    return std::visit([](const auto& x) { return x.finished(); }, *e) ? 1 : 0;
}
RK_EXPORT(rk_encoder_bytes_written) double rk_encoder_bytes_written(const any_encoder* e) {
    return static_cast<double>(std::visit([](const auto& x) { return x.bytes_written(); }, *e));
}

RK_EXPORT(rk_decoder_new) any_decoder* rk_decoder_new(std::uint32_t coder, const std::uint8_t* in, std::uint32_t n) {
    any_decoder* d = nullptr;
    with_entry(coder, [&]<class E>() {
        if constexpr (rk::interval_entry<E>)
            d = new any_decoder(std::in_place_type<rangekit::symbol_decoder<E>>, bytes_at(in, n));
    });
    return d;
}
RK_EXPORT(rk_decoder_delete) void rk_decoder_delete(any_decoder* d) { delete d; }
// The target in rk_last_target.
RK_EXPORT(rk_decoder_target) int rk_decoder_target(any_decoder* d, std::uint32_t total) {
    return fault_code(std::visit([&](auto& x) { return x.target(total, last_target); }, *d));
}
RK_EXPORT(rk_last_target) std::uint32_t rk_last_target() { return last_target; }
RK_EXPORT(rk_decoder_consume) int rk_decoder_consume(any_decoder* d, std::uint32_t cum, std::uint32_t freq,
                                                     std::uint32_t total) {
    return fault_code(std::visit([&](auto& x) { return x.consume(cum, freq, total); }, *d));
}
RK_EXPORT(rk_decoder_bytes_read) double rk_decoder_bytes_read(const any_decoder* d) {
    return static_cast<double>(std::visit([](const auto& x) { return x.bytes_read(); }, *d));
}

// --- Traces ----------------------------------------------------------------------

// A traced run of the tool's own driver, model and coder over a buffer (its
// plain bytes, or with decoding its stream), keeping the symbols at
// positions [start, start + count) (count negative: all of them; with a count
// the run stops there). Null for a method not traced: the tracer runs the
// interval coders.
RK_EXPORT(rk_trace) trace_result* rk_trace(std::uint32_t coder, const std::uint8_t* in, std::uint32_t n, int decoding,
                                           double start, double count) {
    if (rangekit::coders()[coder].family != "interval") return nullptr;
    rk::trace::options opt;
    opt.decoding = decoding != 0;
    opt.shown.from = static_cast<std::uint64_t>(start);
    if (count >= 0) opt.shown.count = static_cast<std::uint64_t>(count);
    auto* t = new trace_result;
    rk::trace::memory_input input(bytes_at(in, n));
    const int r = rk::trace::run(rangekit::coders()[coder].name, opt, input, nullptr, t->sink);
    if (r < 0) {
        delete t;
        return nullptr;
    }
    t->meta = t->sink.meta(r);
    return t;
}
RK_EXPORT(rk_trace_delete) void rk_trace_delete(trace_result* t) { delete t; }
RK_EXPORT(rk_trace_meta) const char* rk_trace_meta(const trace_result* t) { return t->meta.data(); }
RK_EXPORT(rk_trace_meta_size) std::uint32_t rk_trace_meta_size(const trace_result* t) {
    return static_cast<std::uint32_t>(t->meta.size());
}
RK_EXPORT(rk_trace_column) const std::uint8_t* rk_trace_column(const trace_result* t, std::uint32_t k) {
    return t->sink.cols[k].bytes.data();
}
RK_EXPORT(rk_trace_column_size) std::uint32_t rk_trace_column_size(const trace_result* t, std::uint32_t k) {
    return static_cast<std::uint32_t>(t->sink.cols[k].bytes.size());
}
RK_EXPORT(rk_trace_moved) const std::uint8_t* rk_trace_moved(const trace_result* t) { return t->sink.moved.data(); }
RK_EXPORT(rk_trace_moved_size) std::uint32_t rk_trace_moved_size(const trace_result* t) {
    return static_cast<std::uint32_t>(t->sink.moved.size());
}

// --- .rk files -------------------------------------------------------------------
// Each returns a file_fault's number, 0 for none, the fault's message in
// rk_file_message.

namespace rkjs {
std::string file_message;
}

// The file in the result buffer. A block size below 1 is the default.
RK_EXPORT(rk_compress) int rk_compress(std::uint32_t coder, const std::uint8_t* in, std::uint32_t n, double block_size) {
    result.clear();
    file_message.clear();
    const std::string_view name = rangekit::coders()[coder].name;
    const std::uint64_t size = block_size < 1 ? rangekit::default_block_size : static_cast<std::uint64_t>(block_size);
    rangekit::file_header h;
    // Checked first: compress stops the module on a block size out of range.
    if (rangekit::file_status s = rangekit::make_file_header(name, size, h); !s) {
        file_message = s.message;
        return static_cast<int>(s.fault);
    }
    result = rangekit::compress(bytes_at(in, n), name, size);
    return 0;
}

// The content in the result buffer; a limit below 0 is none.
RK_EXPORT(rk_decompress) int rk_decompress(const std::uint8_t* in, std::uint32_t n, double limit) {
    result.clear();
    rangekit::decompressed d = rangekit::decompress(bytes_at(in, n), limit_of(limit));
    file_message = d.status.message;
    if (d.status) result = std::move(d.data);
    return static_cast<int>(d.status.fault);
}

RK_EXPORT(rk_file_message) const char* rk_file_message() { return file_message.data(); }
RK_EXPORT(rk_file_message_size) std::uint32_t rk_file_message_size() { return static_cast<std::uint32_t>(file_message.size()); }
RK_EXPORT(rk_file_fault_name) const char* rk_file_fault_name(int f) {
    return rangekit::fault_name(static_cast<rangekit::file_fault>(f)).data();
}
RK_EXPORT(rk_file_fault_name_size) std::uint32_t rk_file_fault_name_size(int f) {
    return static_cast<std::uint32_t>(rangekit::fault_name(static_cast<rangekit::file_fault>(f)).size());
}
RK_EXPORT(rk_file_default_block_size) std::uint32_t rk_file_default_block_size() { return rangekit::default_block_size; }
RK_EXPORT(rk_file_max_block_size) double rk_file_max_block_size() { return static_cast<double>(rangekit::max_block_size); }
