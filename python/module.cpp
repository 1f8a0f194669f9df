// rangekit._rangekit: the library's coders for Python. Whole buffers in and
// out, a trace of every narrowing as numpy columns, and the coder records
// behind a caller's own model. Every stream is the tools' own: the calls run
// the one driver (rangekit.hpp) or the very records (symbols.hpp).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <rangekit/rangekit.hpp>
#include <rangekit/symbols.hpp>

#include "trace/row.hpp"
#include "trace/run.hpp"

namespace py = pybind11;

namespace {

// The package's exception classes (rangekit/_errors.py), looked up once.
py::object error_class(const char* name) {
    return py::module_::import("rangekit._errors").attr(name);
}

[[noreturn]] void raise(const py::object& type, const std::string& message) {
    PyErr_SetString(type.ptr(), message.c_str());
    throw py::error_already_set();
}

[[noreturn]] void raise_stream_error(std::string_view coder) {
    raise(error_class("StreamError"), std::string("not a stream of ") + std::string(coder) +
                                          ": no " + std::string(coder) + " encoder can have written it");
}

// A contiguous view of any object with the buffer protocol: bytes,
// bytearray, memoryview, array, a C-contiguous numpy array. Its bytes are
// taken as they lie in memory. A strided view is a BufferError, whatever
// its exporter would say; an object without the protocol is a TypeError.
class byte_view {
public:
    byte_view(py::handle obj, const char* what) {
        if (PyObject_GetBuffer(obj.ptr(), &view_, PyBUF_SIMPLE) == 0) return;
        const bool has_buffer = PyObject_CheckBuffer(obj.ptr()) != 0;
        PyErr_Clear();
        const std::string type = Py_TYPE(obj.ptr())->tp_name;
        if (has_buffer)
            raise(py::reinterpret_borrow<py::object>(PyExc_BufferError),
                  std::string(what) + " must be one contiguous block of memory; this " + type +
                      " is a strided view (copy it first: bytes(x), or numpy.ascontiguousarray(x))");
        throw py::type_error(std::string(what) + " must be a bytes-like object (bytes, bytearray, memoryview, a numpy array), got " + type);
    }
    byte_view(const byte_view&) = delete;
    byte_view& operator=(const byte_view&) = delete;
    ~byte_view() { PyBuffer_Release(&view_); }
    std::span<const std::uint8_t> bytes() const {
        return {static_cast<const std::uint8_t*>(view_.buf), static_cast<std::size_t>(view_.len)};
    }

private:
    Py_buffer view_{};
};

std::string coder_list() {
    std::string s;
    for (const auto& c : rangekit::coders()) s += (s.empty() ? "" : ", ") + std::string(c.name);
    return s;
}

// A coder named by its name, or by anything with a `name` (a CoderInfo).
const rangekit::coder_info& coder_of(py::handle coder) {
    py::handle name = coder;
    py::object attr;
    if (!py::isinstance<py::str>(coder)) {
        if (!py::hasattr(coder, "name")) throw py::type_error("coder must be a coder's name (str), such as 'rc32'");
        attr = coder.attr("name");
        name = attr;
    }
    const std::string n = py::cast<std::string>(name);
    const rangekit::coder_info* c = rangekit::find_coder(n);
    if (!c) throw py::value_error("unknown coder '" + n + "'; the coders are " + coder_list());
    return *c;
}

py::bytes to_bytes(const std::vector<std::uint8_t>& v) {
    return py::bytes(reinterpret_cast<const char*>(v.data()), v.size());
}

// --- Whole buffers ----------------------------------------------------------

py::bytes encode(py::handle coder, py::handle data) {
    const auto& c = coder_of(coder);
    byte_view in(data, "data");
    std::vector<std::uint8_t> out;
    {
        py::gil_scoped_release unlocked;
        out = c.encode(in.bytes());
    }
    return to_bytes(out);
}

py::bytes decode(py::handle coder, py::handle stream, std::optional<long long> max_output) {
    const auto& c = coder_of(coder);
    if (max_output && *max_output < 0) throw py::value_error("max_output must be at least 0 (or None for no limit)");
    const std::uint64_t limit = max_output ? static_cast<std::uint64_t>(*max_output) : rangekit::no_limit;
    byte_view in(stream, "stream");
    rangekit::decoded d;
    {
        py::gil_scoped_release unlocked;
        d = c.decode(in.bytes(), limit);
    }
    if (d.result == rangekit::status::bad_stream) raise_stream_error(c.name);
    if (d.result == rangekit::status::output_limit) {
        py::object type = error_class("OutputLimitError");
        py::object e = type("the stream decodes to more than max_output = " + std::to_string(limit) + " bytes",
                            to_bytes(d.data), limit);
        PyErr_SetObject(type.ptr(), e.ptr());
        throw py::error_already_set();
    }
    return to_bytes(d.data);
}

double ideal_bits(py::handle coder, py::handle data) {
    const auto& c = coder_of(coder);
    byte_view in(data, "data");
    py::gil_scoped_release unlocked;
    return c.ideal_bits(in.bytes());
}

py::list coders() {
    py::list out;
    for (const auto& c : rangekit::coders()) {
        py::dict d;
        d["name"] = std::string(c.name);
        d["rescale_threshold"] = c.rescale_threshold;
        d["max_total"] = c.rescale_threshold;
        d["rescales"] = c.rescales;
        d["length_limit"] = c.length_limit == rangekit::no_limit ? py::object(py::none()) : py::int_(c.length_limit);
        d["halves_early"] = c.halves_early;
        d["may_refuse"] = c.may_refuse;
        d["trims_tail"] = c.trims_tail;
        out.append(d);
    }
    return out;
}

// --- A caller's own model ---------------------------------------------------

// One coder's arguments from Python: whole numbers of 32 bits.
bool is_count(long long v) { return v >= 0 && v <= 0xFFFFFFFFll; }

std::uint32_t count_of(long long v, const char* what) {
    if (!is_count(v))
        throw py::value_error(std::string(what) + " must lie in [0, 2**32 - 1], got " + std::to_string(v));
    return static_cast<std::uint32_t>(v);
}

std::string fault_text(rangekit::symbol_fault f, std::uint32_t cum, std::uint32_t freq, std::uint32_t total,
                       std::uint32_t max_total, std::string_view coder) {
    using F = rangekit::symbol_fault;
    const auto n = [](std::uint64_t x) { return std::to_string(x); };
    switch (f) {
        case F::freq_zero: return "freq must be at least 1, got 0";
        case F::past_total:
            return "cum + freq must not exceed total: " + n(cum) + " + " + n(freq) + " > " + n(total);
        case F::total_zero: return "total must be at least 1, got 0";
        case F::total_above_limit:
            return "total must not exceed " + n(max_total) + " for " + std::string(coder) + ", got " + n(total);
        case F::empty_width:
            return std::string(coder) + " cannot split [" + n(cum) + ", " + n(cum + std::uint64_t{freq}) + ") of " +
                   n(total) + " at its present width: rounding leaves that sub-interval empty (the range is too close to the total)";
        default: return std::string(rangekit::describe(f));
    }
}

// One Encoder or Decoder is used by one thread at a time: a call that
// releases the GIL marks it busy, and a call from another thread meanwhile
// is refused rather than racing on the record.
struct busy_guard {
    bool& busy;
    explicit busy_guard(bool& b, const char* what) : busy(b) {
        if (busy) throw std::runtime_error(std::string("the ") + what + " is in use by another thread");
        busy = true;
    }
    ~busy_guard() { busy = false; }
};

// T<Entry> for the registry's coder of a name given at run time: one of
// T<E>... for the entries E, made with `args`.
template <template <class> class T, class List>
struct one_of;
template <template <class> class T, class... E>
struct one_of<T, rk::coder_list<E...>> {
    using type = std::variant<T<E>...>;
};
template <template <class> class T>
using any_of = typename one_of<T, rangekit::registry>::type;

template <template <class> class T, class... Args>
any_of<T> make_one_of(std::string_view name, const Args&... args) {
    std::optional<any_of<T>> made;
    rangekit::registry::for_each([&]<class E>() {
        if (!made && E::name == name) made.emplace(std::in_place_type<T<E>>, args...);
    });
    return std::move(*made);  // the name came from the run-time table, so one entry matched
}

class Encoder {
public:
    explicit Encoder(py::handle coder) : info_(coder_of(coder)), e_(make_one_of<rangekit::symbol_encoder>(info_.name)) {}

    void encode(long long cum, long long freq, long long total) {
        idle();
        const std::uint32_t c = count_of(cum, "cum"), f = count_of(freq, "freq"), t = count_of(total, "total");
        refuse(std::visit([&](auto& e) { return e.encode(c, f, t); }, e_), c, f, t, "");
    }

    bool can_encode(long long cum, long long freq, long long total) const {
        idle();
        if (!is_count(cum) || !is_count(freq) || !is_count(total)) return false;
        const auto c = static_cast<std::uint32_t>(cum), f = static_cast<std::uint32_t>(freq), t = static_cast<std::uint32_t>(total);
        return std::visit([&](const auto& e) { return e.check(c, f, t); }, e_) == rangekit::symbol_fault::none;
    }

    void encode_many(py::handle cums, py::handle freqs, py::handle totals) {
        idle();
        const count_array c = counts(cums, "cums"), f = counts(freqs, "freqs"), t = counts(totals, "totals");
        if (c.size != f.size || c.size != t.size)
            throw py::value_error("cums, freqs and totals must have one length, got " + std::to_string(c.size) + ", " +
                                  std::to_string(f.size) + " and " + std::to_string(t.size));
        busy_guard g(busy_, "encoder");
        rangekit::encode_many_result r;
        {
            py::gil_scoped_release unlocked;
            r = std::visit([&](auto& e) { return e.encode_many(c.data, f.data, t.data, c.size); }, e_);
        }
        if (r.fault == rangekit::symbol_fault::none) return;
        if (r.fault == rangekit::symbol_fault::finished || r.index >= c.size) refuse(r.fault, 0, 0, 0, "");
        const std::size_t i = r.index;
        refuse(r.fault, c.data[i], f.data[i], t.data[i], "symbol " + std::to_string(i) + " (none of the call's symbols was coded): ");
    }

    py::bytes finish() {
        idle();
        if (finished()) throw std::runtime_error("the encoder is finished: its stream was already handed over");
        return to_bytes(std::visit([](auto& e) { return e.finish(); }, e_));
    }

    bool finished() const {
        idle();
        return std::visit([](const auto& e) { return e.finished(); }, e_);
    }
    std::size_t bytes_written() const {
        idle();
        return std::visit([](const auto& e) { return e.bytes_written(); }, e_);
    }
    std::string coder() const { return std::string(info_.name); }
    std::uint32_t max_total() const { return info_.rescale_threshold; }

private:
    void idle() const {
        if (busy_) throw std::runtime_error("the encoder is in use by another thread");
    }

    void refuse(rangekit::symbol_fault f, std::uint32_t c, std::uint32_t fr, std::uint32_t t, const std::string& where) {
        if (f == rangekit::symbol_fault::none) return;
        if (f == rangekit::symbol_fault::finished)
            throw std::runtime_error("the encoder is finished: make a new one for another stream");
        throw py::value_error(where + fault_text(f, c, fr, t, info_.rescale_threshold, info_.name));
    }

    // A one-dimensional sequence of whole numbers as 32-bit counts: numpy
    // arrays of any integer type, or anything numpy turns into one (a list).
    // Values outside [0, 2**32 - 1] are refused, never wrapped. A contiguous
    // uint32 array is read where it lies.
    struct count_array {
        py::array held;
        std::vector<std::uint32_t> copy;
        const std::uint32_t* data = nullptr;
        std::size_t size = 0;
    };

    static count_array counts(py::handle obj, const char* what) {
        count_array out;
        py::module_ np = py::module_::import("numpy");
        out.held = np.attr("asarray")(obj);
        const py::array& a = out.held;
        if (a.ndim() != 1)
            throw py::value_error(std::string(what) + " must be one-dimensional, got " + std::to_string(a.ndim()) + " dimensions");
        out.size = static_cast<std::size_t>(a.size());
        if (py::array_t<std::uint32_t, py::array::c_style>::check_(a) &&
            reinterpret_cast<std::uintptr_t>(a.data()) % alignof(std::uint32_t) == 0) {
            out.data = static_cast<const std::uint32_t*>(a.data());
            return out;
        }
        const char kind = a.dtype().kind();
        if (out.size != 0 && kind != 'i' && kind != 'u')
            throw py::type_error(std::string(what) + " must hold integers, got dtype " + py::str(a.dtype()).cast<std::string>());
        out.copy.resize(out.size);
        out.data = out.copy.data();
        if (out.size == 0) return out;
        auto take = [&]<class T>() {
            auto v = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(a);
            const T* p = v.data();
            for (std::size_t i = 0; i < out.size; ++i) {
                const T x = p[i];
                if ((std::is_signed_v<T> && x < 0) || static_cast<std::uint64_t>(x) > 0xFFFFFFFFu)
                    throw py::value_error(std::string(what) + "[" + std::to_string(i) + "] must lie in [0, 2**32 - 1], got " +
                                          std::to_string(x));
                out.copy[i] = static_cast<std::uint32_t>(x);
            }
        };
        if (kind == 'u')
            take.template operator()<std::uint64_t>();
        else
            take.template operator()<std::int64_t>();
        return out;
    }

    const rangekit::coder_info& info_;
    any_of<rangekit::symbol_encoder> e_;
    bool busy_ = false;
};

class Decoder {
public:
    Decoder(py::handle coder, py::handle stream)
        : info_(coder_of(coder)), d_(make_one_of<rangekit::symbol_decoder>(info_.name, byte_view(stream, "stream").bytes())) {}

    std::uint32_t target(long long total) {
        const std::uint32_t t = count_of(total, "total");
        std::uint32_t found = 0;
        const auto f = std::visit([&](auto& d) { return d.target(t, found); }, d_);
        if (f == rangekit::symbol_fault::bad_stream) raise_stream_error(info_.name);
        if (f != rangekit::symbol_fault::none) throw py::value_error(fault_text(f, 0, 0, t, info_.rescale_threshold, info_.name));
        last_total_ = t;
        last_target_ = found;
        return found;
    }

    void consume(long long cum, long long freq, long long total) {
        const std::uint32_t c = count_of(cum, "cum"), f = count_of(freq, "freq"), t = count_of(total, "total");
        using F = rangekit::symbol_fault;
        const F r = std::visit([&](auto& d) { return d.consume(c, f, t); }, d_);
        const auto n = [](std::uint64_t x) { return std::to_string(x); };
        switch (r) {
            case F::none: return;
            case F::no_target: throw py::value_error("consume needs a target first: call target(total), then consume the symbol found");
            case F::other_total:
                throw py::value_error("consume must take the total the target was found for: " + n(last_total_) + ", got " + n(t));
            case F::target_outside:
                throw py::value_error("the target " + n(last_target_) + " does not lie in [cum, cum + freq) = [" + n(c) +
                                      ", " + n(c + std::uint64_t{f}) + ")");
            default: throw py::value_error(fault_text(r, c, f, t, info_.rescale_threshold, info_.name));
        }
    }

    std::uint64_t bytes_read() const {
        return std::visit([](const auto& d) { return d.bytes_read(); }, d_);
    }
    std::string coder() const { return std::string(info_.name); }
    std::uint32_t max_total() const { return info_.rescale_threshold; }

private:
    const rangekit::coder_info& info_;
    any_of<rangekit::symbol_decoder> d_;
    std::uint32_t last_total_ = 0, last_target_ = 0;
};

// --- Traces -----------------------------------------------------------------

using rk::trace::number;

// The rows of a run, gathered column by column.
class column_sink : public rk::trace::row_sink {
public:
    rk::trace::layout lay;
    rk::trace::summary sum;
    struct reg_column {
        std::vector<std::uint64_t> u;
        std::vector<std::int64_t> s;
        std::vector<double> f;
    };
    std::vector<std::uint64_t> pos, halved_from;
    std::vector<std::uint32_t> symbol, cum, freq, total, units, past_end;
    std::vector<std::uint8_t> model_halved, early_halved, lower_known, width_known;
    std::vector<std::int64_t> steps;
    std::vector<reg_column> before, after;
    reg_column lower, width;
    std::vector<double> ideal, spent;
    std::vector<std::uint8_t> moved;  // every unit, start to flush
    std::vector<number> start_regs, flush_regs;
    std::uint64_t start_units = 0, flush_units = 0;
    bool floating_range = false;
    int range_index = -1;
    bool range_minus_one = false;
    unsigned unit_bits = 8;
    double spent_bits = 0;

    void begin(const rk::trace::layout& l) override {
        lay = l;
        unit_bits = l.shape.unit == rk::trace::unit_kind::byte ? 8 : 1;
        before.resize(l.registers.size());
        after.resize(l.registers.size());
        for (std::size_t i = 0; i < l.registers.size(); ++i) {
            const auto& c = l.registers[i];
            if (c.what == rk::trace::role::range || c.what == rk::trace::role::range_minus_one) {
                range_index = static_cast<int>(i);
                range_minus_one = c.what == rk::trace::role::range_minus_one;
                floating_range = c.kind == number::kind::binary32 || c.kind == number::kind::binary64;
            }
        }
    }

    void row(const rk::trace::trace_row& r) override {
        using ev = rk::trace::trace_row::event;
        moved.insert(moved.end(), r.units.begin(), r.units.end());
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
        pos.push_back(r.pos);
        symbol.push_back(r.symbol);
        cum.push_back(r.cum);
        freq.push_back(r.freq);
        total.push_back(r.total);
        model_halved.push_back(r.model_halved);
        early_halved.push_back(r.early_halved);
        halved_from.push_back(r.halved_from);
        for (std::size_t i = 0; i < lay.registers.size(); ++i) {
            put(before[i], lay.registers[i].kind, i < r.before.size() ? r.before[i] : number{});
            put(after[i], lay.registers[i].kind, i < r.after.size() ? r.after[i] : number{});
        }
        const auto narrowing_kind = floating_range ? number::kind::binary64 : number::kind::unsigned_int;
        lower_known.push_back(r.lower.known());
        width_known.push_back(r.width.known());
        put(lower, narrowing_kind, r.lower);
        put(width, narrowing_kind, r.width);
        steps.push_back(r.steps);
        units.push_back(static_cast<std::uint32_t>(r.units.size()));
        past_end.push_back(static_cast<std::uint32_t>(r.past_end));
        ideal.push_back(std::log2(static_cast<double>(r.total) / r.freq));
        // What the narrowing took: the units its steps moved out, plus how
        // far the width within the window fell (log2 of before over after).
        if (range_index >= 0 && r.steps >= 0) {
            spent_bits += static_cast<double>(r.steps) * unit_bits + std::log2(width_of(r.before)) - std::log2(width_of(r.after));
        } else {
            spent_bits = std::nan("");
        }
        spent.push_back(spent_bits);
    }

    void end(const rk::trace::summary& s) override { sum = s; }

private:
    double width_of(const std::vector<number>& regs) const {
        const number& n = regs[static_cast<std::size_t>(range_index)];
        if (n.floating()) return n.f;
        return static_cast<double>(static_cast<std::uint64_t>(n.u)) + (range_minus_one ? 1.0 : 0.0);
    }

    static void put(reg_column& col, number::kind k, const number& n) {
        switch (k) {
            case number::kind::signed_int: col.s.push_back(n.known() ? n.s : 0); break;
            case number::kind::binary32:
            case number::kind::binary64:
                col.f.push_back(!n.known() ? std::nan("") : n.floating() ? n.f : static_cast<double>(static_cast<std::uint64_t>(n.u)));
                break;
            default: col.u.push_back(n.known() ? static_cast<std::uint64_t>(n.u) : 0); break;
        }
    }
};

template <class T>
py::array_t<T> array_of(const std::vector<T>& v) {
    py::array_t<T> a(static_cast<py::ssize_t>(v.size()));
    if (!v.empty()) std::memcpy(a.mutable_data(), v.data(), v.size() * sizeof(T));
    return a;
}

py::array bool_array(const std::vector<std::uint8_t>& v) {
    return array_of(v).attr("astype")("bool");
}

py::array column_array(const column_sink::reg_column& c, number::kind k) {
    switch (k) {
        case number::kind::signed_int: return array_of(c.s);
        case number::kind::binary32:
        case number::kind::binary64: return array_of(c.f);
        default: return array_of(c.u);
    }
}

py::object value_of(const number& n) {
    switch (n.k) {
        case number::kind::signed_int: return py::int_(n.s);
        case number::kind::binary32:
        case number::kind::binary64: return py::float_(n.f);
        case number::kind::unsigned_int: return py::int_(static_cast<std::uint64_t>(n.u));
        default: return py::none();
    }
}

py::dict trace(py::handle coder, py::handle data, bool decode, long long start, std::optional<long long> count) {
    const auto& c = coder_of(coder);
    if (start < 0) throw py::value_error("start must be at least 0");
    if (count && *count < 0) throw py::value_error("count must be at least 0 (or None for every symbol)");
    byte_view in(data, "data");
    rk::trace::options opt;
    opt.decoding = decode;
    opt.shown.from = static_cast<std::uint64_t>(start);
    if (count) opt.shown.count = static_cast<std::uint64_t>(*count);
    column_sink sink;
    int r;
    {
        py::gil_scoped_release unlocked;
        rk::trace::memory_input m(in.bytes());
        r = rk::trace::run(c.name, opt, m, nullptr, sink);
    }

    py::dict cols;
    cols["pos"] = array_of(sink.pos);
    cols["symbol"] = array_of(sink.symbol);
    cols["cum"] = array_of(sink.cum);
    cols["freq"] = array_of(sink.freq);
    cols["total"] = array_of(sink.total);
    cols["model_halved"] = bool_array(sink.model_halved);
    cols["early_halved"] = bool_array(sink.early_halved);
    cols["halved_from"] = array_of(sink.halved_from);
    py::list names;
    for (std::size_t i = 0; i < sink.lay.registers.size(); ++i) {
        const auto& reg = sink.lay.registers[i];
        names.append(reg.name);
        cols[py::str(std::string(reg.name) + "_before")] = column_array(sink.before[i], reg.kind);
        cols[py::str(std::string(reg.name) + "_after")] = column_array(sink.after[i], reg.kind);
    }
    const auto nk = sink.floating_range ? number::kind::binary64 : number::kind::unsigned_int;
    cols["lower"] = column_array(sink.lower, nk);
    cols["lower_known"] = bool_array(sink.lower_known);
    cols["width"] = column_array(sink.width, nk);
    cols["width_known"] = bool_array(sink.width_known);
    cols["steps"] = array_of(sink.steps);
    const bool bits = sink.lay.shape.unit == rk::trace::unit_kind::bit;
    cols["units"] = array_of(sink.units);
    cols["past_end"] = array_of(sink.past_end);
    cols["ideal_bits"] = array_of(sink.ideal);
    cols["spent_bits"] = array_of(sink.spent);

    auto regs_dict = [&](const std::vector<number>& v) {
        py::dict d;
        for (std::size_t i = 0; i < sink.lay.registers.size() && i < v.size(); ++i)
            d[py::str(sink.lay.registers[i].name)] = value_of(v[i]);
        return d;
    };
    py::dict out;
    out["coder"] = std::string(c.name);
    out["decoding"] = decode;
    out["unit"] = bits ? "bit" : "byte";
    out["window_bits"] = sink.lay.shape.window_bits;
    out["registers"] = names;
    out["columns"] = cols;
    out["start"] = regs_dict(sink.start_regs);
    out["start_units"] = sink.start_units;
    out["flush"] = sink.flush_regs.empty() ? py::object(py::none()) : py::object(regs_dict(sink.flush_regs));
    out["flush_units"] = sink.flush_units;
    out["moved"] = array_of(sink.moved);
    out["stream_bytes"] = sink.sum.bytes;
    out["exit_code"] = r;
    return out;
}

}  // namespace

PYBIND11_MODULE(_rangekit, m) {
    m.doc() = "The compiled core of rangekit: see the rangekit package for the documented interface.";
    m.def("coders", &coders);
    m.def("encode", &encode, py::arg("coder"), py::arg("data"));
    m.def("decode", &decode, py::arg("coder"), py::arg("stream"), py::arg("max_output") = py::none());
    m.def("ideal_bits", &ideal_bits, py::arg("coder"), py::arg("data"));
    m.def("trace", &trace, py::arg("coder"), py::arg("data"), py::arg("decode") = false, py::arg("start") = 0,
          py::arg("count") = py::none());

    py::class_<Encoder>(m, "Encoder")
        .def(py::init<py::handle>(), py::arg("coder"))
        .def("encode", &Encoder::encode, py::arg("cum"), py::arg("freq"), py::arg("total"),
             "Codes the symbol [cum, cum + freq) of total; ValueError names a bound it breaks, and codes nothing.")
        .def("encode_many", &Encoder::encode_many, py::arg("cums"), py::arg("freqs"), py::arg("totals"),
             "Codes a sequence of symbols from three integer arrays of one length: all of them, or on a refusal none.")
        .def("can_encode", &Encoder::can_encode, py::arg("cum"), py::arg("freq"), py::arg("total"),
             "Whether encode would take this symbol now (rcfloat's width depends on the coder's state).")
        .def("finish", &Encoder::finish, "Flushes the coder and returns the stream; the encoder codes nothing after it.")
        .def_property_readonly("finished", &Encoder::finished, "Whether finish() has handed the stream over.")
        .def_property_readonly("bytes_written", &Encoder::bytes_written,
                               "Bytes of the stream written so far (the coder holds some back until no carry can reach them).")
        .def_property_readonly("coder", &Encoder::coder, "The coder's name.")
        .def_property_readonly("max_total", &Encoder::max_total, "The largest total the coder splits.");

    py::class_<Decoder>(m, "Decoder")
        .def(py::init<py::handle, py::handle>(), py::arg("coder"), py::arg("stream"))
        .def("target", &Decoder::target, py::arg("total"),
             "The target count t in [0, total) for the model's total; StreamError where no encoder wrote this stream.")
        .def("consume", &Decoder::consume, py::arg("cum"), py::arg("freq"), py::arg("total"),
             "Narrows to the symbol [cum, cum + freq) that holds the last target, of the same total.")
        .def_property_readonly("bytes_read", &Decoder::bytes_read,
                               "Bytes of the stream taken in so far (past its end the coder reads 0xFF).")
        .def_property_readonly("coder", &Decoder::coder, "The coder's name.")
        .def_property_readonly("max_total", &Decoder::max_total, "The largest total the coder splits.");
}
