// rangekit._rangekit: the library's coders for Python. Whole buffers in and
// out, a trace of every narrowing as numpy columns, and the coder records
// behind a caller's own model. Every stream is the tools' own: the calls run
// the one driver (rangekit.hpp) or the very records (symbols.hpp).
//
// The pieces a new call takes up: int_arg and whole() for integer
// arguments, byte_view for buffers, coder_of for a coder, long_call for
// running without the GIL while answering signals, bytes_out for output that
// grows in its Python object, live<T> and def_init_once for a class.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <rangekit/file.hpp>
#include <rangekit/rangekit.hpp>
#include <rangekit/symbols.hpp>

#include "trace/columns.hpp"
#include "trace/port.hpp"
#include "trace/row.hpp"
#include "trace/run.hpp"

#ifndef RANGEKIT_VERSION
#error "RANGEKIT_VERSION (the CMake project's version) must be defined by the build"
#endif

namespace py = pybind11;

namespace {

// --- Errors -----------------------------------------------------------------

// The package's exception classes (rangekit/_errors.py).
py::object error_class(const char* name) {
    return py::module_::import("rangekit._errors").attr(name);
}

[[noreturn]] void raise(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

[[noreturn]] void raise_stream_error(std::string_view coder) {
    raise(error_class("StreamError").ptr(), std::string("not a stream of ") + std::string(coder) + ": no " +
                                                std::string(coder) + " encoder can have written it");
}

std::string type_name(py::handle obj) { return Py_TYPE(obj.ptr())->tp_name; }

// --- Integer arguments ------------------------------------------------------

// An integer argument as Python gave it (int, numpy integers, anything with
// __index__), checked by the callee with whole(), so that a value of any
// size gets a message naming the argument and its bound rather than
// pybind11's "incompatible function arguments".
struct int_arg {
    py::handle value;
};

}  // namespace

namespace pybind11::detail {
template <>
struct type_caster<int_arg> {
    PYBIND11_TYPE_CASTER(int_arg, const_name("int"));
    bool load(handle src, bool) {
        value.value = src;
        return true;
    }
};
}  // namespace pybind11::detail

namespace {

constexpr std::uint64_t COUNT_MAX = 0xFFFFFFFFu;
constexpr std::uint64_t SIZE_MAX64 = std::numeric_limits<std::uint64_t>::max();

// `v` as a whole number in [0, max], or nullopt when it lies outside;
// TypeError naming `what` when it is no integer at all.
std::optional<std::uint64_t> whole_or_none(py::handle v, const char* what, std::uint64_t max) {
    py::object index;
    PyObject* i = v.ptr();
    if (!PyLong_Check(i)) {  // numpy integers and the like, through __index__; never a float
        i = PyFloat_Check(i) ? nullptr : PyNumber_Index(i);
        if (!i) {
            PyErr_Clear();
            throw py::type_error(std::string(what) + " must be an integer, got " + type_name(v));
        }
        index = py::reinterpret_steal<py::object>(i);
    }
    int overflow = 0;
    const long long s = PyLong_AsLongLongAndOverflow(i, &overflow);
    if (overflow < 0 || (overflow == 0 && s < 0)) return std::nullopt;
    std::uint64_t u = static_cast<std::uint64_t>(s);
    if (overflow > 0) {
        const unsigned long long big = PyLong_AsUnsignedLongLong(i);
        if (big == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
            PyErr_Clear();
            return std::nullopt;  // 2**64 or more
        }
        u = big;
    }
    if (u > max) return std::nullopt;
    return u;
}

std::uint64_t whole(py::handle v, const char* what, std::uint64_t max, const char* bound, const char* or_else = "") {
    if (auto w = whole_or_none(v, what, max)) return *w;
    throw py::value_error(std::string(what) + " must lie in [0, " + bound + "]" + or_else + ", got " +
                          py::str(v).cast<std::string>());
}

std::uint32_t count_of(const int_arg& v, const char* what) {
    return static_cast<std::uint32_t>(whole(v.value, what, COUNT_MAX, "2**32 - 1"));
}

// --- Buffers ----------------------------------------------------------------

// A view of any object with the buffer protocol that lies in one block of
// memory: bytes, bytearray, memoryview, array, a numpy array in C or
// Fortran order. Its bytes are taken as they lie in memory. A strided view
// is a BufferError; an exporter's own refusal (a released memoryview) is
// passed on with the argument's name; an object without the protocol is a
// TypeError.
class byte_view {
public:
    byte_view(py::handle obj, const char* what) {
        if (!PyObject_CheckBuffer(obj.ptr()))
            throw py::type_error(std::string(what) +
                                 " must be a bytes-like object (bytes, bytearray, memoryview, a numpy array), got " +
                                 type_name(obj));
        if (PyObject_GetBuffer(obj.ptr(), &view_, PyBUF_FULL_RO) != 0) {
            PyObject *type, *value, *trace;
            PyErr_Fetch(&type, &value, &trace);
            const auto t = py::reinterpret_steal<py::object>(type), v = py::reinterpret_steal<py::object>(value);
            Py_XDECREF(trace);
            raise(t ? t.ptr() : PyExc_BufferError,
                  std::string(what) + ": " + (v ? py::str(v).cast<std::string>() : std::string("no buffer")));
        }
        if (!PyBuffer_IsContiguous(&view_, 'A')) {
            PyBuffer_Release(&view_);
            raise(PyExc_BufferError, std::string(what) + " must be one contiguous block of memory; this " +
                                         type_name(obj) +
                                         " is a strided view (copy it first: bytes(x), or numpy.ascontiguousarray(x))");
        }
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

// --- Coders -----------------------------------------------------------------

std::string coder_list() {
    std::string s;
    for (const auto& c : rangekit::coders()) s += (s.empty() ? "" : ", ") + std::string(c.name);
    return s;
}

// A coder named by its name, or by anything with a `name` (a CoderInfo).
const rangekit::coder_info& coder_of(py::handle coder) {
    py::object name = py::reinterpret_borrow<py::object>(coder);
    if (!py::isinstance<py::str>(coder)) {
        if (!py::hasattr(coder, "name"))
            throw py::type_error("coder must be a coder's name (str), such as 'rc32', or a CoderInfo; got " +
                                 type_name(coder));
        name = coder.attr("name");
        if (!py::isinstance<py::str>(name))
            throw py::type_error("coder.name must be a coder's name (str), such as 'rc32'; this " + type_name(coder) +
                                 "'s name is a " + type_name(name));
    }
    const std::string n = name.cast<std::string>();
    const rangekit::coder_info* c = rangekit::find_coder(n);
    if (!c) throw py::value_error("unknown coder '" + n + "'; the coders are " + coder_list());
    return *c;
}

// --- Long calls -------------------------------------------------------------

// A call that codes with the GIL released. Every CHECK_EVERY it takes the
// GIL back for a moment and runs Python's signal handlers, so that Ctrl-C
// (KeyboardInterrupt) or any handler that raises stops it within about a
// tenth of a second; from then on go_on() is false, and the caller, holding
// the GIL again, calls raise_if_stopped() and drops whatever it had made.
class long_call {
public:
    static constexpr std::chrono::milliseconds CHECK_EVERY{20};

    bool go_on() {
        if (error_) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < CHECK_EVERY) return true;
        last_ = now;
        py::gil_scoped_acquire held;
        if (PyErr_CheckSignals() != 0) error_.emplace();
        return !error_;
    }
    // Stops the call with the Python error that is set (with the GIL held).
    void fail() {
        if (!error_) error_.emplace();
    }
    bool stopped() const { return error_.has_value(); }
    void raise_if_stopped() {
        if (error_) throw *error_;
    }

private:
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
    std::optional<py::error_already_set> error_;
};

// Output written straight into a bytes object: grown (with the GIL, by half
// again) as it fills and cut to its length once at the end, so the bytes are
// never copied into Python a second time. A large block grows by remapping
// (glibc's realloc), and what lies beyond the length is never touched, so
// the memory used stays about the output's size.
class bytes_out {
public:
    explicit bytes_out(std::size_t capacity) : cap_(std::max<std::size_t>(capacity, 1)) {
        obj_ = PyBytes_FromStringAndSize(nullptr, static_cast<py::ssize_t>(cap_));
        if (!obj_) throw py::error_already_set();
    }
    bytes_out(const bytes_out&) = delete;
    bytes_out& operator=(const bytes_out&) = delete;
    ~bytes_out() { Py_XDECREF(obj_); }  // with the GIL

    // Without the GIL. False when no memory is left (the call then fails).
    bool append(const std::uint8_t* p, std::size_t n, long_call& call) {
        if (n > cap_ - len_ && !grow(len_ + n, call)) return false;
        std::memcpy(PyBytes_AS_STRING(obj_) + len_, p, n);
        len_ += n;
        return true;
    }
    std::size_t size() const { return len_; }

    // The bytes written, as one bytes object (with the GIL).
    py::bytes take() {
        if (len_ != cap_ && _PyBytes_Resize(&obj_, static_cast<py::ssize_t>(len_)) != 0) {
            obj_ = nullptr;
            throw py::error_already_set();
        }
        cap_ = len_;
        return py::reinterpret_steal<py::bytes>(std::exchange(obj_, nullptr));
    }

private:
    bool grow(std::size_t need, long_call& call) {
        const std::size_t cap = std::max(need, cap_ + cap_ / 2);
        py::gil_scoped_acquire held;
        if (_PyBytes_Resize(&obj_, static_cast<py::ssize_t>(cap)) != 0) {
            obj_ = nullptr;  // freed by the failed resize; MemoryError is set
            call.fail();
            return false;
        }
        cap_ = cap;
        return true;
    }

    PyObject* obj_ = nullptr;
    std::size_t len_ = 0, cap_;
};

// The read callback over a buffer in memory, answering signals as it goes.
rangekit::read_callback reader_of(std::span<const std::uint8_t> in, long_call& call) {
    return [in, pos = std::size_t{0}, &call](std::uint8_t* buf, std::size_t n) mutable -> std::ptrdiff_t {
        if (!call.go_on()) return -1;
        const std::size_t k = std::min(n, in.size() - pos);
        if (k) std::memcpy(buf, in.data() + pos, k);
        pos += k;
        return static_cast<std::ptrdiff_t>(k);
    };
}

rangekit::write_callback writer_to(bytes_out& out, long_call& call) {
    return [&out, &call](const std::uint8_t* p, std::size_t n) { return call.go_on() && out.append(p, n, call); };
}

// --- Whole buffers ----------------------------------------------------------

py::bytes encode(py::handle coder, py::handle data) {
    const auto& c = coder_of(coder);
    byte_view in(data, "data");
    long_call call;
    // Streams are about the input's size or smaller; a larger one grows.
    bytes_out out(in.bytes().size() + 1024);
    rangekit::status s;
    {
        py::gil_scoped_release unlocked;
        s = c.encode_stream(reader_of(in.bytes(), call), writer_to(out, call));
    }
    call.raise_if_stopped();
    if (s != rangekit::status::done) throw std::runtime_error("encoding failed: " + std::string(rangekit::describe(s)));
    return out.take();
}

py::bytes decode(py::handle coder, py::handle stream, std::optional<int_arg> max_output) {
    const auto& c = coder_of(coder);
    const std::uint64_t limit =
        max_output ? whole(max_output->value, "max_output", SIZE_MAX64, "2**64 - 1", " (or None for no limit)")
                   : rangekit::no_limit;
    byte_view in(stream, "stream");
    long_call call;
    bytes_out out(static_cast<std::size_t>(std::min<std::uint64_t>(limit, std::max<std::uint64_t>(1 << 16, 4 * in.bytes().size()))));
    rangekit::status s;
    {
        py::gil_scoped_release unlocked;
        s = c.decode_stream(reader_of(in.bytes(), call), writer_to(out, call), limit);
    }
    call.raise_if_stopped();
    switch (s) {
        case rangekit::status::done: return out.take();
        case rangekit::status::bad_stream: raise_stream_error(c.name);
        case rangekit::status::output_limit: {
            py::object type = error_class("OutputLimitError");
            py::object e = type("the stream decodes to more than max_output = " + std::to_string(limit) + " bytes",
                                out.take(), limit);
            PyErr_SetObject(type.ptr(), e.ptr());
            throw py::error_already_set();
        }
        default: throw std::runtime_error("decoding failed: " + std::string(rangekit::describe(s)));
    }
}

// The library's ideal_bits (the same driver, observer and sum), with an
// observer that also asks the call whether to go on every 2^16 symbols.
struct watched_sum : rangekit::summing_observer {
    long_call* call;
    std::uint32_t symbols = 0;
    watched_sum(rangekit::bit_sum* b, long_call* c) : summing_observer(b), call(c) {}
    bool finished() { return (++symbols & 0xFFFFu) == 0 && !call->go_on(); }
};

double ideal_bits(py::handle coder, py::handle data) {
    const auto& c = coder_of(coder);
    byte_view in(data, "data");
    long_call call;
    rangekit::bit_sum bits;
    {
        py::gil_scoped_release unlocked;
        rangekit::registry::for_each([&]<class E>() {
            if (E::name != c.name) return;
            using record = typename E::template record<rk::discard_sink*>;
            rk::memory_source src{in.bytes().data(), in.bytes().data() + in.bytes().size()};
            rk::discard_sink sink;
            record r{};
            rk::tool_driver<record, watched_sum>::encode(r, &src, &sink, watched_sum(&bits, &call));
        });
    }
    call.raise_if_stopped();
    return bits.sum;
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

// --- Classes ----------------------------------------------------------------

// Whether `obj` is a T (or of a subclass), and the C++ object of such an
// instance, or an empty one when its __init__ has not run (an object made by
// T.__new__(T) alone).
template <class T>
const py::detail::type_info* type_info_of() {
    static const py::detail::type_info* const info = py::detail::get_type_info(typeid(T));
    return info;
}
template <class T>
bool is_a(py::handle obj) {
    return PyObject_TypeCheck(obj.ptr(), type_info_of<T>()->type) != 0;
}
template <class T>
py::detail::value_and_holder holder_of(py::handle self) {
    auto* inst = reinterpret_cast<py::detail::instance*>(self.ptr());
    return inst->get_value_and_holder(type_info_of<T>(), false);
}

// `self` of a method of T: an instance whose __init__ has run. pybind11 on
// its own would hand the method uninitialised memory.
template <class T>
struct live {
    T* p;
    T* operator->() const { return p; }
};

// `self` of T's __init__: an instance whose __init__ has not run yet.
template <class T>
struct unmade {
    py::handle self;
};

}  // namespace

namespace pybind11::detail {
template <class T>
struct type_caster<live<T>> {
    PYBIND11_TYPE_CASTER(live<T>, const_name<T>());
    bool load(handle src, bool) {
        if (!::is_a<T>(src)) return false;
        auto vh = ::holder_of<T>(src);
        if (!vh || !vh.holder_constructed())
            throw type_error("this " + ::type_name(src) + " was never initialised (its __init__ has not run): make one by calling " +
                             ::type_name(src) + "(...)");
        value.p = vh.template value_ptr<T>();
        return true;
    }
};
template <class T>
struct type_caster<unmade<T>> {
    PYBIND11_TYPE_CASTER(unmade<T>, const_name<T>());
    bool load(handle src, bool) {
        if (!::is_a<T>(src)) return false;
        auto vh = ::holder_of<T>(src);
        if (vh && vh.holder_constructed())
            throw type_error("this " + ::type_name(src) + " is initialised already: make a new one rather than calling __init__ again");
        value.self = src;
        return true;
    }
};
}  // namespace pybind11::detail

namespace {

// T's constructor from Args as __init__, refusing a second call on a live
// object (pybind11's own __init__ would ignore it without a word). The
// wrapper is named after the class: pybind11 takes any function named
// __init__ for a constructor, and ignores a second call of that too.
template <class T, class... Args, class... Extra>
void def_init_once(py::class_<T>& cls, const char* name, const Extra&... extra) {
    cls.def(py::init<Args...>(), extra...);
    py::object first = cls.attr("__init__");
    cls.attr("__init__") = py::cpp_function([first](unmade<T> self, Args... args) { first(self.self, args...); },
                                            py::name(name), py::is_method(cls), extra...);
}

// --- A caller's own model ---------------------------------------------------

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

// T<Entry> for the registry's coder of a name given at run time, made with
// `args`.
template <template <class> class T>
using any_of = rangekit::registry::variant_of<T>;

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
    explicit Encoder(const py::object& coder) : info_(coder_of(coder)), e_(make_one_of<rangekit::symbol_encoder>(info_.name)) {}

    void encode(int_arg cum, int_arg freq, int_arg total) {
        idle();
        const std::uint32_t c = count_of(cum, "cum"), f = count_of(freq, "freq"), t = count_of(total, "total");
        refuse(std::visit([&](auto& e) { return e.encode(c, f, t); }, e_), c, f, t, "");
    }

    bool can_encode(int_arg cum, int_arg freq, int_arg total) const {
        idle();
        const auto c = whole_or_none(cum.value, "cum", COUNT_MAX), f = whole_or_none(freq.value, "freq", COUNT_MAX),
                   t = whole_or_none(total.value, "total", COUNT_MAX);
        if (!c || !f || !t) return false;
        return std::visit([&](const auto& e) {
                   return e.check(static_cast<std::uint32_t>(*c), static_cast<std::uint32_t>(*f), static_cast<std::uint32_t>(*t));
               }, e_) == rangekit::symbol_fault::none;
    }

    void encode_many(py::handle cums, py::handle freqs, py::handle totals) {
        idle();
        const count_array c = counts(cums, "cums"), f = counts(freqs, "freqs"), t = counts(totals, "totals");
        if (c.size != f.size || c.size != t.size)
            throw py::value_error("cums, freqs and totals must have one length, got " + std::to_string(c.size) + ", " +
                                  std::to_string(f.size) + " and " + std::to_string(t.size));
        busy_guard g(busy_, "encoder");
        long_call call;
        rangekit::encode_many_result r;
        {
            py::gil_scoped_release unlocked;
            r = std::visit([&](auto& e) { return e.encode_many(c.data, f.data, t.data, c.size, [&] { return call.go_on(); }); },
                           e_);
        }
        call.raise_if_stopped();  // stopped: nothing coded
        if (r.fault == rangekit::symbol_fault::none) return;
        if (r.fault == rangekit::symbol_fault::finished || r.index >= c.size) refuse(r.fault, 0, 0, 0, "");
        const std::size_t i = r.index;
        refuse(r.fault, c.data[i], f.data[i], t.data[i], "symbol " + std::to_string(i) + " (none of the call's symbols was coded): ");
    }

    py::bytes finish() {
        idle();
        if (finished()) throw std::runtime_error("the encoder is finished: its stream was already handed over");
        const std::vector<std::uint8_t> s = std::visit([](auto& e) { return e.finish(); }, e_);
        return py::bytes(reinterpret_cast<const char*>(s.data()), s.size());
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
        // What numpy makes a 0-dimensional array of: None, a str, a dict, a
        // generator, any one object.
        if (a.ndim() == 0 && !py::isinstance(obj, np.attr("ndarray")))
            throw py::type_error(std::string(what) +
                                 " must be a sequence of integers (a list, a tuple, a one-dimensional numpy array), got " +
                                 type_name(obj));
        if (a.ndim() != 1)
            throw py::value_error(std::string(what) + " must be one-dimensional, got " + std::to_string(a.ndim()) + " dimensions");
        out.size = static_cast<std::size_t>(a.size());
        if (py::array_t<std::uint32_t, py::array::c_style>::check_(a) &&
            reinterpret_cast<std::uintptr_t>(a.data()) % alignof(std::uint32_t) == 0) {
            out.data = static_cast<const std::uint32_t*>(a.data());
            return out;
        }
        out.copy.resize(out.size);
        out.data = out.copy.data();
        if (out.size == 0) return out;
        const auto bad = [&](std::size_t i, const std::string& v) {
            return py::value_error(std::string(what) + "[" + std::to_string(i) + "] must lie in [0, 2**32 - 1], got " + v);
        };
        const char kind = a.dtype().kind();
        if (kind == 'O') {  // Python integers too large for any numpy integer type, say
            for (std::size_t i = 0; i < out.size; ++i) {
                py::object x = a.attr("item")(i);
                const std::string name = std::string(what) + "[" + std::to_string(i) + "]";
                const auto v = whole_or_none(x, name.c_str(), COUNT_MAX);
                if (!v) throw bad(i, py::str(x).cast<std::string>());
                out.copy[i] = static_cast<std::uint32_t>(*v);
            }
            return out;
        }
        if (kind != 'i' && kind != 'u')
            throw py::type_error(std::string(what) + " must hold integers, got dtype " + py::str(a.dtype()).cast<std::string>());
        auto take = [&]<class T>() {
            auto v = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(a);
            const T* p = v.data();
            for (std::size_t i = 0; i < out.size; ++i) {
                const T x = p[i];
                if ((std::is_signed_v<T> && x < 0) || static_cast<std::uint64_t>(x) > COUNT_MAX) throw bad(i, std::to_string(x));
                out.copy[i] = static_cast<std::uint32_t>(x);
            }
        };
        if (kind == 'i')
            take.template operator()<std::int64_t>();
        else
            take.template operator()<std::uint64_t>();
        return out;
    }

    const rangekit::coder_info& info_;
    any_of<rangekit::symbol_encoder> e_;
    bool busy_ = false;
};

class Decoder {
public:
    Decoder(const py::object& coder, const py::object& stream)
        : info_(coder_of(coder)), d_(make_one_of<rangekit::symbol_decoder>(info_.name, byte_view(stream, "stream").bytes())) {}

    std::uint32_t target(int_arg total) {
        const std::uint32_t t = count_of(total, "total");
        std::uint32_t found = 0;
        const auto f = std::visit([&](auto& d) { return d.target(t, found); }, d_);
        if (f == rangekit::symbol_fault::bad_stream) raise_stream_error(info_.name);
        if (f != rangekit::symbol_fault::none) throw py::value_error(fault_text(f, 0, 0, t, info_.rescale_threshold, info_.name));
        last_total_ = t;
        last_target_ = found;
        return found;
    }

    void consume(int_arg cum, int_arg freq, int_arg total) {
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

// One column of a trace, grown in place as rows come and handed to numpy
// as it is: no second copy of the rows. Its memory past the rows kept is
// never touched; a large block grows by remapping (glibc's realloc).
template <class T>
class column_buffer {
public:
    column_buffer() = default;
    column_buffer(const column_buffer&) = delete;
    column_buffer& operator=(const column_buffer&) = delete;
    column_buffer(column_buffer&& o) noexcept
        : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)), cap_(std::exchange(o.cap_, 0)) {}
    ~column_buffer() { std::free(data_); }

    void reserve(std::size_t n) {
        if (n > cap_) resize_to(n);
    }
    void push(T v) {
        if (size_ == cap_) resize_to(std::max<std::size_t>(1024, cap_ + cap_ / 2));
        data_[size_++] = v;
    }
    void append(const T* p, std::size_t n) {
        if (n > cap_ - size_) resize_to(std::max(size_ + n, cap_ + cap_ / 2));
        if (n) std::memcpy(data_ + size_, p, n * sizeof(T));
        size_ += n;
    }
    std::size_t size() const { return size_; }

    // The column as a numpy array of `dtype` (of T's size), owning the memory.
    py::array take(const py::dtype& dtype) {
        if (size_ == 0) return py::array(dtype, std::vector<py::ssize_t>{0}, std::vector<py::ssize_t>{});
        if (size_ < cap_) resize_to(size_);
        T* p = std::exchange(data_, nullptr);
        const auto n = static_cast<py::ssize_t>(std::exchange(size_, 0));
        cap_ = 0;
        py::capsule owner(p, [](void* q) { std::free(q); });
        return py::array(dtype, {n}, {static_cast<py::ssize_t>(sizeof(T))}, p, owner);
    }
    py::array take() { return take(py::dtype::of<T>()); }

private:
    void resize_to(std::size_t n) {
        void* p = std::realloc(data_, n * sizeof(T));
        if (!p) throw std::bad_alloc();
        data_ = static_cast<T*>(p);
        cap_ = n;
    }

    T* data_ = nullptr;
    std::size_t size_ = 0, cap_ = 0;
};

// A register's value as its column holds it: the bits of a uint64, an
// int64 or a float64, by the register's kind.
std::uint64_t cell_of(number::kind k, const number& n) {
    switch (k) {
        case number::kind::signed_int: return std::bit_cast<std::uint64_t>(n.known() ? static_cast<std::int64_t>(n.s) : std::int64_t{0});
        case number::kind::binary32:
        case number::kind::binary64:
            return std::bit_cast<std::uint64_t>(!n.known() ? std::nan("")
                                                : n.floating() ? n.f
                                                               : static_cast<double>(static_cast<std::uint64_t>(n.u)));
        default: return n.known() ? static_cast<std::uint64_t>(n.u) : 0;
    }
}

py::dtype dtype_of(number::kind k) {
    switch (k) {
        case number::kind::signed_int: return py::dtype::of<std::int64_t>();
        case number::kind::binary32:
        case number::kind::binary64: return py::dtype::of<double>();
        default: return py::dtype::of<std::uint64_t>();
    }
}

// The rows of a run, gathered column by column. It also answers the run's
// question whether to go on (failed()), which is where a long trace hears
// of a signal.
class column_sink : public rk::trace::column_rows {
public:
    explicit column_sink(long_call& call, std::size_t rows_expected) : call_(call), rows_(rows_expected) {}

    column_buffer<std::uint64_t> pos, halved_from, lower, width;
    column_buffer<std::uint32_t> symbol, cum, freq, total, units, past_end;
    column_buffer<std::uint8_t> model_halved, early_halved, lower_known, width_known;
    column_buffer<std::int64_t> steps;
    std::vector<column_buffer<std::uint64_t>> before, after;  // by lay.registers' kinds
    column_buffer<double> ideal, spent;
    column_buffer<std::uint8_t> moved;  // every unit of the rows kept

    // Asked after every row shown: the clock is read every 1024th time.
    bool failed() const override { return (++asked_ & 0x3FFu) == 0 ? !call_.go_on() : call_.stopped(); }

private:
    void laid_out() override {
        before.resize(lay.registers.size());
        after.resize(lay.registers.size());
        if (rows_ != 0) each_column([&](auto& col) { col.reserve(rows_); });
    }

    void units_moved(std::span<const std::uint8_t> u) override { moved.append(u.data(), u.size()); }

    void symbol_row(const rk::trace::trace_row& r, double ideal_bits, double spent_bits) override {
        pos.push(r.pos);
        symbol.push(r.symbol);
        cum.push(r.cum);
        freq.push(r.freq);
        total.push(r.total);
        model_halved.push(r.model_halved);
        early_halved.push(r.early_halved);
        halved_from.push(r.halved_from);
        for (std::size_t i = 0; i < lay.registers.size(); ++i) {
            const auto k = lay.registers[i].kind;
            before[i].push(cell_of(k, i < r.before.size() ? r.before[i] : number{}));
            after[i].push(cell_of(k, i < r.after.size() ? r.after[i] : number{}));
        }
        lower_known.push(r.lower.known());
        width_known.push(r.width.known());
        lower.push(cell_of(narrowing_kind(), r.lower));
        width.push(cell_of(narrowing_kind(), r.width));
        steps.push(r.steps);
        units.push(static_cast<std::uint32_t>(r.units.size()));
        past_end.push(static_cast<std::uint32_t>(r.past_end));
        ideal.push(ideal_bits);
        spent.push(spent_bits);
    }

    template <class F>
    void each_column(F&& f) {
        f(pos), f(halved_from), f(lower), f(width), f(symbol), f(cum), f(freq), f(total), f(units), f(past_end);
        f(model_halved), f(early_halved), f(lower_known), f(width_known), f(steps), f(ideal), f(spent);
        for (auto& c : before) f(c);
        for (auto& c : after) f(c);
    }

    long_call& call_;
    mutable std::uint32_t asked_ = 0;
    std::size_t rows_;
};

py::object value_of(const number& n) {
    switch (n.k) {
        case number::kind::signed_int: return py::int_(n.s);
        case number::kind::binary32:
        case number::kind::binary64: return py::float_(n.f);
        case number::kind::unsigned_int: return py::int_(static_cast<std::uint64_t>(n.u));
        default: return py::none();
    }
}

py::dict trace(py::handle coder, py::handle data, bool decode, int_arg start, std::optional<int_arg> count) {
    const auto& c = coder_of(coder);
    rk::trace::options opt;
    opt.decoding = decode;
    opt.shown.from = whole(start.value, "start", SIZE_MAX64, "2**64 - 1");
    if (count) opt.shown.count = whole(count->value, "count", SIZE_MAX64, "2**64 - 1", " (or None for every symbol)");
    byte_view in(data, "data");
    // Encoding codes a symbol per byte and the end-of-stream symbol: the
    // rows to come are known, and the columns are made that size at once.
    std::size_t rows = 0;
    if (!decode) {
        const std::uint64_t n = in.bytes().size() + 1;
        rows = static_cast<std::size_t>(opt.shown.from >= n ? 0 : std::min(n - opt.shown.from, opt.shown.count));
    }
    long_call call;
    column_sink sink(call, rows);
    int r;
    {
        py::gil_scoped_release unlocked;
        rk::trace::memory_input m(in.bytes());
        r = rk::trace::run(c.name, opt, m, nullptr, sink);
    }
    call.raise_if_stopped();

    py::dict cols;
    const auto boolean = py::dtype("bool");
    cols["pos"] = sink.pos.take();
    cols["symbol"] = sink.symbol.take();
    cols["cum"] = sink.cum.take();
    cols["freq"] = sink.freq.take();
    cols["total"] = sink.total.take();
    cols["model_halved"] = sink.model_halved.take(boolean);
    cols["early_halved"] = sink.early_halved.take(boolean);
    cols["halved_from"] = sink.halved_from.take();
    py::list names;
    for (std::size_t i = 0; i < sink.lay.registers.size(); ++i) {
        const auto& reg = sink.lay.registers[i];
        names.append(reg.name);
        cols[py::str(std::string(reg.name) + "_before")] = sink.before[i].take(dtype_of(reg.kind));
        cols[py::str(std::string(reg.name) + "_after")] = sink.after[i].take(dtype_of(reg.kind));
    }
    cols["lower"] = sink.lower.take(dtype_of(sink.narrowing_kind()));
    cols["lower_known"] = sink.lower_known.take(boolean);
    cols["width"] = sink.width.take(dtype_of(sink.narrowing_kind()));
    cols["width_known"] = sink.width_known.take(boolean);
    cols["steps"] = sink.steps.take();
    cols["units"] = sink.units.take();
    cols["past_end"] = sink.past_end.take();
    cols["ideal_bits"] = sink.ideal.take();
    cols["spent_bits"] = sink.spent.take();

    auto regs_dict = [&](const std::vector<number>& v) {
        py::dict d;
        for (std::size_t i = 0; i < sink.lay.registers.size() && i < v.size(); ++i)
            d[py::str(sink.lay.registers[i].name)] = value_of(v[i]);
        return d;
    };
    py::dict out;
    out["coder"] = std::string(c.name);
    out["decoding"] = decode;
    out["unit"] = sink.lay.shape.unit == rk::trace::unit_kind::bit ? "bit" : "byte";
    out["window_bits"] = sink.lay.shape.window_bits;
    out["registers"] = names;
    out["columns"] = cols;
    out["start"] = regs_dict(sink.start_regs);
    out["start_units"] = sink.start_units;
    out["flush"] = sink.flush_regs.empty() ? py::object(py::none()) : py::object(regs_dict(sink.flush_regs));
    out["flush_units"] = sink.flush_units;
    out["moved"] = sink.moved.take();
    out["stream_bytes"] = sink.sum.bytes;
    out["stopped"] = sink.sum.stopped;
    out["exit_code"] = r;
    return out;
}

// --- The .rk file (rangekit/file.hpp) ---------------------------------------

py::bytes compress_file(py::handle coder, py::handle data, std::optional<int_arg> block_size) {
    const auto& c = coder_of(coder);
    std::uint64_t block = rangekit::default_block_size;
    if (block_size) {
        const auto b = whole_or_none(block_size->value, "block_size", rangekit::max_block_size);
        if (!b || *b < rangekit::min_block_size)
            throw py::value_error("block_size must lie in [1, 2**28], got " + py::str(block_size->value).cast<std::string>());
        block = *b;
    }
    byte_view in(data, "data");
    long_call call;
    // A file is about its content's size or smaller; a larger one grows.
    bytes_out out(in.bytes().size() + 1024);
    rangekit::file_status s;
    {
        py::gil_scoped_release unlocked;
        s = rangekit::compress_stream(reader_of(in.bytes(), call), writer_to(out, call), c.name, block);
    }
    call.raise_if_stopped();
    if (!s) throw std::runtime_error("compressing failed: " + s.message);
    return out.take();
}

py::bytes decompress_file(py::handle file, std::optional<int_arg> max_output) {
    const std::uint64_t limit =
        max_output ? whole(max_output->value, "max_output", SIZE_MAX64, "2**64 - 1", " (or None for no limit)")
                   : rangekit::no_limit;
    byte_view in(file, "file");
    const auto f = in.bytes();
    // Room for the content the end declares, within reason: the end is read
    // before any check, so a lying file must not set memory aside. Past the
    // room the output grows as it goes; a file that holds more than 16 times
    // its size (runs of one byte) only grows more often.
    std::uint64_t declared = 1 << 16;
    if (f.size() >= rangekit::file_header_size + rangekit::file_end_size) {
        declared = 0;
        for (std::size_t i = 8; i-- > 0;) declared = declared << 8 | f[f.size() - 16 + i];
    }
    const std::uint64_t plausible = 16 * std::uint64_t{f.size()} + (1 << 16);
    long_call call;
    bytes_out out(static_cast<std::size_t>(std::min({declared, limit, plausible, std::uint64_t{1} << 30})));
    rangekit::file_status s;
    {
        py::gil_scoped_release unlocked;
        s = rangekit::decompress_stream(reader_of(f, call), writer_to(out, call), limit);
    }
    call.raise_if_stopped();
    if (s) return out.take();
    if (s.fault == rangekit::file_fault::output_limit) {
        py::object type = error_class("OutputLimitError");
        py::object e = type(s.message, out.take(), limit);
        PyErr_SetObject(type.ptr(), e.ptr());
        throw py::error_already_set();
    }
    py::object type = error_class("FileError");
    py::object e = type(s.message, std::string(rangekit::fault_name(s.fault)));
    PyErr_SetObject(type.ptr(), e.ptr());
    throw py::error_already_set();
}

}  // namespace

PYBIND11_MODULE(_rangekit, m) {
    m.doc() = "The compiled core of rangekit: see the rangekit package for the documented interface.";
    m.attr("__version__") = RANGEKIT_VERSION;
    m.def("coders", &coders);
    m.def("encode", &encode, py::arg("coder"), py::arg("data"));
    m.def("decode", &decode, py::arg("coder"), py::arg("stream"), py::arg("max_output") = py::none());
    m.def("ideal_bits", &ideal_bits, py::arg("coder"), py::arg("data"));
    m.def("compress", &compress_file, py::arg("coder"), py::arg("data"), py::arg("block_size") = py::none());
    m.def("decompress", &decompress_file, py::arg("file"), py::arg("max_output") = py::none());
    m.def("trace", &trace, py::arg("coder"), py::arg("data"), py::arg("decode") = false, py::arg("start") = 0,
          py::arg("count") = py::none());

    // Every method takes live<T> as self, so that an object whose __init__
    // never ran raises instead of touching memory.
    py::class_<Encoder> enc(m, "Encoder");
    def_init_once<Encoder, py::object>(enc, "Encoder", py::arg("coder"));
    enc.def("encode", [](live<Encoder> s, int_arg c, int_arg f, int_arg t) { s->encode(c, f, t); }, py::arg("cum"),
            py::arg("freq"), py::arg("total"),
            "Codes the symbol [cum, cum + freq) of total; ValueError names a bound it breaks, and codes nothing.")
        .def("encode_many", [](live<Encoder> s, py::handle c, py::handle f, py::handle t) { s->encode_many(c, f, t); },
             py::arg("cums"), py::arg("freqs"), py::arg("totals"),
             "Codes a sequence of symbols from three integer arrays of one length: all of them, or on a refusal none.")
        .def("can_encode", [](live<Encoder> s, int_arg c, int_arg f, int_arg t) { return s->can_encode(c, f, t); },
             py::arg("cum"), py::arg("freq"), py::arg("total"),
             "Whether encode would take this symbol now (rcfloat's width depends on the coder's state).")
        .def("finish", [](live<Encoder> s) { return s->finish(); },
             "Flushes the coder and returns the stream; the encoder codes nothing after it.")
        .def_property_readonly("finished", [](live<Encoder> s) { return s->finished(); },
                               "Whether finish() has handed the stream over.")
        .def_property_readonly("bytes_written", [](live<Encoder> s) { return s->bytes_written(); },
                               "Bytes of the stream written so far (the coder holds some back until no carry can reach them).")
        .def_property_readonly("coder", [](live<Encoder> s) { return s->coder(); }, "The coder's name.")
        .def_property_readonly("max_total", [](live<Encoder> s) { return s->max_total(); },
                               "The largest total the coder splits.");

    py::class_<Decoder> dec(m, "Decoder");
    def_init_once<Decoder, py::object, py::object>(dec, "Decoder", py::arg("coder"), py::arg("stream"));
    dec.def("target", [](live<Decoder> s, int_arg t) { return s->target(t); }, py::arg("total"),
            "The target count t in [0, total) for the model's total; StreamError where no encoder wrote this stream.")
        .def("consume", [](live<Decoder> s, int_arg c, int_arg f, int_arg t) { s->consume(c, f, t); }, py::arg("cum"),
             py::arg("freq"), py::arg("total"),
             "Narrows to the symbol [cum, cum + freq) that holds the last target, of the same total.")
        .def_property_readonly("bytes_read", [](live<Decoder> s) { return s->bytes_read(); },
                               "Bytes of the stream taken in so far (past its end the coder reads 0xFF).")
        .def_property_readonly("coder", [](live<Decoder> s) { return s->coder(); }, "The coder's name.")
        .def_property_readonly("max_total", [](live<Decoder> s) { return s->max_total(); },
                               "The largest total the coder splits.");
}
