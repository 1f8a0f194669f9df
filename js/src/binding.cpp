// The library's coders for JavaScript: a WebAssembly module with a small C
// interface, which js/src/index.js wraps. Every stream is the tools' own:
// whole buffers run the library's driver (rangekit.hpp), a caller's own
// model the very coder records (symbols.hpp).
//
// Memory is the caller's to manage through rk_alloc and rk_free. A call that
// makes bytes (encode, decode, finish) leaves them in one result buffer that
// the caller copies out (rk_result_data, rk_result_size) and gives back
// (rk_result_release) before the next such call: the module serves one
// thread, as every instance of a WebAssembly module does.
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include <rangekit/rangekit.hpp>
#include <rangekit/symbols.hpp>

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

using rangekit::registry;
using status = rangekit::status;

constexpr std::size_t PROGRESS_STEP = std::size_t{1} << 20;

std::vector<std::uint8_t> result;      // the bytes of the last call that made any
std::uint32_t last_index = 0;          // encode_many: the symbol refused
std::uint32_t last_target = 0;         // decoder target

// The number of a status as the interface gives it.
int code_of(status s) { return static_cast<int>(s); }
constexpr int CANCELLED = 100;

template <class F>
void with_entry(std::uint32_t index, F&& f) {
    std::uint32_t i = 0;
    registry::for_each([&]<class E>() {
        if (i++ == index) f.template operator()<E>();
    });
}

std::uint32_t coder_count() {
    std::uint32_t n = 0;
    registry::for_each([&]<class>() { ++n; });
    return n;
}

// The stable number of a coder, which never changes between versions.
template <class Entry>
constexpr std::uint32_t id_of(std::uint32_t index) {
    if constexpr (requires { Entry::id; })
        return Entry::id;
    else
        return index + 1;  // the registry's order, until the entries carry their own
}

// --- Progress ----------------------------------------------------------------

// A buffer read a byte at a time, which reports how far it has got every
// PROGRESS_STEP bytes and ends early (as if the input ended there) when told
// to stop.
struct progress_source {
    const std::uint8_t* begin;
    const std::uint8_t* pos;
    const std::uint8_t* mark;  // where to report next; never past end
    const std::uint8_t* end;
    bool stopped = false;

    progress_source(std::span<const std::uint8_t> in)
        : begin(in.data()), pos(in.data()), mark(in.data()), end(in.data() + in.size()) {}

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

// A byte vector, with a limit, which reports the progress of its stream's
// source every PROGRESS_STEP bytes of output (a short stream may decode to a
// very long output) and refuses further bytes when told to stop.
struct progress_sink {
    std::vector<std::uint8_t>* out;
    std::uint64_t limit;
    const progress_source* src;
    std::size_t mark = PROGRESS_STEP;
    bool refused = false, stopped = false;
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

template <class Entry>
int encode_with_progress(std::span<const std::uint8_t> in) {
    result.reserve(in.size() + 64);
    progress_source src(in);
    rk::vector_sink sink{&result};
    typename Entry::template record<rk::vector_sink*> c{};
    rk::tool_driver<decltype(c)>::encode(c, &src, &sink);
    if (src.stopped) return CANCELLED;
    return code_of(status::done);
}

template <class Entry>
int decode_with_progress(std::span<const std::uint8_t> in, std::uint64_t limit) {
    progress_source src(in);
    progress_sink sink{&result, limit, &src};
    typename Entry::template record<progress_source*> c{};
    const int r = rk::tool_driver<decltype(c)>::decode(c, &src, &sink);
    if (src.stopped || sink.stopped) return CANCELLED;
    if (sink.refused) return code_of(status::output_limit);
    return code_of(r == rk::EXIT_DONE ? status::done : r == rk::EXIT_BAD_STREAM ? status::bad_stream : status::write_error);
}

template <class Entry>
double ideal_bits_with_progress(std::span<const std::uint8_t> in, bool& stopped) {
    progress_source src(in);
    rk::discard_sink sink;
    rangekit::bit_sum bits;
    using record = typename Entry::template record<rk::discard_sink*>;
    record c{};
    rk::tool_driver<record, rangekit::summing_observer>::encode(c, &src, &sink, rangekit::summing_observer(&bits));
    stopped = src.stopped;
    return bits.sum;
}

std::span<const std::uint8_t> bytes_at(const std::uint8_t* p, std::uint32_t n) { return {p, n}; }

// A limit from JavaScript: a whole number of bytes below 2^53, or negative
// for none.
std::uint64_t limit_of(double limit) {
    return limit < 0 ? rangekit::no_limit : static_cast<std::uint64_t>(limit);
}

// --- A caller's own model ------------------------------------------------------

template <template <class> class T, class List>
struct one_of;
template <template <class> class T, class... E>
struct one_of<T, rk::coder_list<E...>> {
    using type = std::variant<T<E>...>;
};
template <template <class> class T>
using any_of = typename one_of<T, registry>::type;

using any_encoder = any_of<rangekit::symbol_encoder>;
using any_decoder = any_of<rangekit::symbol_decoder>;

int fault_code(rangekit::symbol_fault f) { return static_cast<int>(f); }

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

RK_EXPORT(rk_coder_count) std::uint32_t rk_coder_count() { return coder_count(); }

RK_EXPORT(rk_coder_name) const char* rk_coder_name(std::uint32_t i) { return rangekit::coders()[i].name.data(); }
RK_EXPORT(rk_coder_name_size) std::uint32_t rk_coder_name_size(std::uint32_t i) {
    return static_cast<std::uint32_t>(rangekit::coders()[i].name.size());
}
RK_EXPORT(rk_coder_id) std::uint32_t rk_coder_id(std::uint32_t index) {
    std::uint32_t id = 0;
    with_entry(index, [&]<class E>() { id = id_of<E>(index); });
    return id;
}
RK_EXPORT(rk_coder_threshold) std::uint32_t rk_coder_threshold(std::uint32_t i) {
    return rangekit::coders()[i].rescale_threshold;
}
// -1 for none.
RK_EXPORT(rk_coder_length_limit) double rk_coder_length_limit(std::uint32_t i) {
    const std::uint64_t l = rangekit::coders()[i].length_limit;
    return l == rangekit::no_limit ? -1.0 : static_cast<double>(l);
}
// Bits: 1 rescales, 2 halves_early, 4 may_refuse, 8 trims_tail.
RK_EXPORT(rk_coder_traits) std::uint32_t rk_coder_traits(std::uint32_t i) {
    const auto& c = rangekit::coders()[i];
    return (c.rescales ? 1u : 0u) | (c.halves_early ? 2u : 0u) | (c.may_refuse ? 4u : 0u) | (c.trims_tail ? 8u : 0u);
}

// --- Whole buffers ---------------------------------------------------------------

// The stream in the result buffer; a status (0, or CANCELLED with progress).
RK_EXPORT(rk_encode) int rk_encode(std::uint32_t coder, const std::uint8_t* in, std::uint32_t n, int progress) {
    result.clear();
    if (!progress) {
        result = rangekit::coders()[coder].encode(bytes_at(in, n));
        return code_of(status::done);
    }
    int r = 0;
    with_entry(coder, [&]<class E>() { r = encode_with_progress<E>(bytes_at(in, n)); });
    return r;
}

// The output in the result buffer (up to the limit); a status: 0 done,
// 1 bad stream, 2 output limit, or CANCELLED.
RK_EXPORT(rk_decode) int rk_decode(std::uint32_t coder, const std::uint8_t* in, std::uint32_t n, double limit,
                                   int progress) {
    result.clear();
    if (!progress) {
        rangekit::decoded d = rangekit::coders()[coder].decode(bytes_at(in, n), limit_of(limit));
        result = std::move(d.data);
        return code_of(d.result);
    }
    int r = 0;
    with_entry(coder, [&]<class E>() { r = decode_with_progress<E>(bytes_at(in, n), limit_of(limit)); });
    return r;
}

// NaN when cancelled.
RK_EXPORT(rk_ideal_bits) double rk_ideal_bits(std::uint32_t coder, const std::uint8_t* in, std::uint32_t n,
                                              int progress) {
    if (!progress) return rangekit::coders()[coder].ideal_bits(bytes_at(in, n));
    double bits = 0;
    bool stopped = false;
    with_entry(coder, [&]<class E>() { bits = ideal_bits_with_progress<E>(bytes_at(in, n), stopped); });
    return stopped ? std::numeric_limits<double>::quiet_NaN() : bits;
}

// --- Encoder and Decoder for a caller's own model ----------------------------------
// Each call returns a symbol_fault's number, 0 for none.

RK_EXPORT(rk_encoder_new) any_encoder* rk_encoder_new(std::uint32_t coder) {
    any_encoder* e = nullptr;
    with_entry(coder, [&]<class E>() { e = new any_encoder(std::in_place_type<rangekit::symbol_encoder<E>>); });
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
