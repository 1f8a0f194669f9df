// The coder records behind a caller's own model (rangekit/symbols.hpp):
// Encoder and Decoder, one symbol at a time as the caller's model gives it,
// or a whole array of symbols without the GIL (encode_many). They are the
// interval coders' records: a method of another family is refused.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <rangekit/rangekit.hpp>
#include <rangekit/symbols.hpp>

#include "classes.hpp"
#include "support.hpp"

namespace rkpy {
namespace {

// Builds the message for a symbol the record refused, with the caller's own numbers in it.
// Encoder::refuse and both Decoder methods use it. target() has no cum or freq to give and passes
// 0 for them.
std::string fault_text(rangekit::symbol_fault f, std::uint32_t cum, std::uint32_t freq, std::uint32_t total,
                       std::uint32_t max_total, std::string_view coder) {
    using F = rangekit::symbol_fault;
    // Takes 64 bits so that a sum of two 32-bit counts can be printed without wrapping.
    const auto n = [](std::uint64_t x) { return std::to_string(x); };
    switch (f) {
        case F::freq_zero: return "freq must be at least 1, got 0";
        case F::past_total:
            return "cum + freq must not exceed total: " + n(cum) + " + " + n(freq) + " > " + n(total);
        case F::total_zero: return "total must be at least 1, got 0";
        case F::total_above_limit:
            return "total must not exceed " + n(max_total) + " for " + std::string(coder) + ", got " + n(total);
        case F::empty_width:
            // The upper end is added in 64 bits: cum 4294967295 with freq 1 prints 4294967296,
            // where a 32-bit sum would print 0.
            return std::string(coder) + " cannot split [" + n(cum) + ", " + n(cum + std::uint64_t{freq}) + ") of " +
                   n(total) + " at its present width: rounding leaves that sub-interval empty (the range is too close to the total)";
        // The remaining faults need no numbers, so the library's own description serves.
        default: return std::string(rangekit::describe(f));
    }
}

// One Encoder or Decoder is used by one thread at a time: a call that
// releases the GIL marks it busy, and a call from another thread meanwhile
// is refused rather than racing on the record.
struct busy_guard {
    // Refers to the owner's flag, so the guard must not outlive the object it marks.
    bool& busy;
    explicit busy_guard(bool& b, const char* what) : busy(b) {
        // Throwing here leaves the flag set for the call that owns it: a constructor that throws
        // never runs its destructor. The GIL is held for both the test and the set, so two Python
        // threads cannot both find the flag clear.
        if (busy) throw std::runtime_error(std::string("the ") + what + " is in use by another thread");
        busy = true;
    }
    ~busy_guard() { busy = false; }
};

// T<Entry> for the interval coder of a name given at run time (one of the
// registry's: interval_coder_of has checked the family), made with `args`.
template <template <class> class T>
using any_of = rangekit::registry::variant_of<T>;

// Turns a run-time name into a compile-time type by walking the registry and building the record
// whose entry has that name. The optional starts empty, so no record has to exist before the match
// is found.
template <template <class> class T, class... Args>
any_of<T> make_one_of(std::string_view name, const Args&... args) {
    std::optional<any_of<T>> made;
    rangekit::registry::for_each([&]<class E>() {
        // Once a record is made the remaining entries are skipped, so the arguments build one
        // record at most.
        if (!made && E::name == name) made.emplace(std::in_place_type<T<E>>, args...);
    });
    if (!made) throw std::logic_error("no interval coder record for " + std::string(name));
    return std::move(*made);
}

// Holds one coder's record in a variant and reaches it through std::visit. Methods that touch the
// record first make sure that no encode_many is running on it, and those that code symbols turn a
// returned fault into a Python exception through refuse().
class Encoder {
public:
    // The initialiser of e_ reads info_.name, so info_ has to stay declared ahead of e_: members
    // are initialised in declaration order.
    explicit Encoder(const py::object& coder) : info_(interval_coder_of(coder, "Encoder")), e_(make_one_of<rangekit::symbol_encoder>(info_.name)) {}

    void encode(int_arg cum, int_arg freq, int_arg total) {
        idle();
        const std::uint32_t c = count_of(cum, "cum"), f = count_of(freq, "freq"), t = count_of(total, "total");
        refuse(std::visit([&](auto& e) { return e.encode(c, f, t); }, e_), c, f, t, "");
    }

    // Answers with false where encode would raise for a number out of range, hence whole_or_none
    // in place of count_of. The record is only asked through its const check(), so no symbol is
    // coded.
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
        // These locals keep the numpy arrays or the copies alive while the loop below reads their
        // raw pointers.
        const count_array c = counts(cums, "cums"), f = counts(freqs, "freqs"), t = counts(totals, "totals");
        // The record is given a single length for all three pointers, so a shorter array would be
        // read past its end without this test.
        if (c.size != f.size || c.size != t.size)
            throw py::value_error("cums, freqs and totals must have one length, got " + std::to_string(c.size) + ", " +
                                  std::to_string(f.size) + " and " + std::to_string(t.size));
        // The flag is tested again although idle() passed: converting the arrays runs Python code,
        // during which another thread may have started a call. The guard is made before the GIL is
        // released and cleared after it is taken back.
        busy_guard g(busy_, "encoder");
        long_call call;
        rangekit::encode_many_result r;
        {
            py::gil_scoped_release unlocked;
            // No Python object may be touched in this scope. A stop is only noted through the
            // go_on callback, and turned into an exception once the GIL is held again.
            r = std::visit([&](auto& e) { return e.encode_many(c.data, f.data, t.data, c.size, [&] { return call.go_on(); }); },
                           e_);
        }
        call.raise_if_stopped();  // stopped: nothing coded
        if (r.fault == rangekit::symbol_fault::none) return;
        // Neither case has a symbol to point at, and an index at or past the size must not be used
        // on the arrays. With empty arrays even index 0 is past the end.
        if (r.fault == rangekit::symbol_fault::finished || r.index >= c.size) refuse(r.fault, 0, 0, 0, "");
        const std::size_t i = r.index;
        // Names the culprit by its place from 0: a zero freq in the third symbol reads "symbol 2
        // (none of the call's symbols was coded): freq must be at least 1, got 0".
        refuse(r.fault, c.data[i], f.data[i], t.data[i], "symbol " + std::to_string(i) + " (none of the call's symbols was coded): ");
    }

    py::bytes finish() {
        idle();
        // A second call raises rather than returning an empty or repeated stream.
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
    // Reads only info_, as max_total() does, so both still answer while another thread is inside
    // encode_many.
    std::string coder() const { return std::string(info_.name); }
    std::uint32_t max_total() const { return info_.rescale_threshold; }

private:
    // Tests the flag without setting it; only the call that gives up the GIL has to mark the
    // encoder busy.
    void idle() const {
        if (busy_) throw std::runtime_error("the encoder is in use by another thread");
    }

    // Does nothing for none, so callers pass each result straight in. A finished encoder is a
    // matter of state and gives RuntimeError; a refused symbol gives ValueError, with `where` put
    // before the text.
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
        // Owns the memory when data points into the caller's array, and keeps that array from
        // being freed.
        py::array held;
        std::vector<std::uint32_t> copy;
        // Points into either held or copy. Moving the struct keeps it valid, since a moved vector
        // hands over its buffer; a copied struct would still point into the vector of the one it
        // was copied from.
        const std::uint32_t* data = nullptr;
        std::size_t size = 0;
    };

    // Works from cheap to costly: borrow a fitting uint32 array, else copy with a range check,
    // element by element through Python only for object arrays. `what` is the argument's name in
    // the errors.
    static count_array counts(py::handle obj, const char* what) {
        count_array out;
        py::module_ np = py::module_::import("numpy");
        // An ndarray comes back as itself, not copied, which is what makes borrowing its memory
        // possible.
        out.held = np.attr("asarray")(obj);
        const py::array& a = out.held;
        // What numpy makes a 0-dimensional array of: None, a str, a dict, a
        // generator, any one object.
        if (a.ndim() == 0 && !py::isinstance(obj, np.attr("ndarray")))
            throw py::type_error(std::string(what) +
                                 " must be a sequence of integers (a list, a tuple, a one-dimensional numpy array), got " +
                                 type_name(obj));
        // A 0-dimensional ndarray gets past the test above and is refused here, by its dimensions
        // rather than its type.
        if (a.ndim() != 1)
            throw py::value_error(std::string(what) + " must be one-dimensional, got " + std::to_string(a.ndim()) + " dimensions");
        out.size = static_cast<std::size_t>(a.size());
        // Type and contiguity do not imply alignment: a uint32 view that starts at an odd byte of
        // a buffer passes check_, yet may not be read through a uint32 pointer. Such an array is
        // copied below.
        if (py::array_t<std::uint32_t, py::array::c_style>::check_(a) &&
            reinterpret_cast<std::uintptr_t>(a.data()) % alignof(std::uint32_t) == 0) {
            out.data = static_cast<const std::uint32_t*>(a.data());
            return out;
        }
        // Sized once, before data is taken from it; a later resize could move the buffer and leave
        // data dangling.
        out.copy.resize(out.size);
        out.data = out.copy.data();
        // Must come before the dtype test: numpy makes a float64 array of an empty list, which
        // would otherwise be refused as not holding integers.
        if (out.size == 0) return out;
        const auto bad = [&](std::size_t i, const std::string& v) {
            return py::value_error(std::string(what) + "[" + std::to_string(i) + "] must lie in [0, 2**32 - 1], got " + v);
        };
        const char kind = a.dtype().kind();
        // A list such as [1, 2**70] arrives this way. Each element is checked as a Python integer,
        // so 2**70 is refused with its index and its full value.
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
        // Floats, booleans and strings stop here, even where their values are whole.
        if (kind != 'i' && kind != 'u')
            throw py::type_error(std::string(what) + " must hold integers, got dtype " + py::str(a.dtype()).cast<std::string>());
        // Widens to 64 bits of the same signedness before the range test, so that the test sees
        // the true value. Cast straight to uint32, -1 would turn into 4294967295 and 2**32 into 0.
        // The c_style request also makes a strided slice contiguous, so p[i] is element i.
        auto take = [&]<class T>() {
            auto v = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(a);
            const T* p = v.data();
            for (std::size_t i = 0; i < out.size; ++i) {
                const T x = p[i];
                // The sign is tested first, because the cast to uint64 would hide it.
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

// Decoding goes in pairs: target(total) gives a count, the caller finds the symbol whose interval
// holds it, and consume() takes that symbol with the same total. With intervals [0, 5) and [5, 8)
// of 8, a target of 6 calls for consume(5, 3, 8). No method here releases the GIL, so there is no
// busy flag.
class Decoder {
public:
    Decoder(const py::object& coder, const py::object& stream)
        : info_(interval_coder_of(coder, "Decoder")), d_(make_one_of<rangekit::symbol_decoder>(info_.name, byte_view(stream, "stream").bytes())) {}

    std::uint32_t target(int_arg total) {
        const std::uint32_t t = count_of(total, "total");
        std::uint32_t found = 0;
        const auto f = std::visit([&](auto& d) { return d.target(t, found); }, d_);
        // The stream is at fault here, not the argument, so this is a StreamError and not a
        // ValueError.
        if (f == rangekit::symbol_fault::bad_stream) raise_stream_error(info_.name);
        if (f != rangekit::symbol_fault::none) throw py::value_error(fault_text(f, 0, 0, t, info_.rescale_threshold, info_.name));
        // Stored only after success, so a refused call leaves the last good pair in place. Both
        // serve consume()'s messages alone; the record does its own checking.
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
            // The upper end is exclusive: a target of 7 does not lie in cum 2, freq 5, which
            // covers 2 to 6.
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

}  // namespace

// Registers both classes. The lambdas only forward: numbers and arrays are checked inside the
// methods, which can name the argument in their errors.
void add_symbols(py::module_& m) {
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

}  // namespace rkpy
