// What every part of rangekit._rangekit takes up: the package's exception
// classes, int_arg and whole() for integer arguments, byte_view for buffers,
// coder_of for a coder, long_call for running without the GIL while
// answering signals, bytes_out for output that grows in its Python object,
// and the read and write callbacks over them. Each part of the module (a
// file of this folder) adds its calls with its add_* below.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>  // std::optional arguments: every part sees the same casters

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <rangekit/rangekit.hpp>

namespace rkpy {

namespace py = pybind11;

// --- The module's parts -----------------------------------------------------

void add_whole(py::module_& m);    // whole.cpp: coders, encode, decode, ideal_bits, side_bits
void add_file(py::module_& m);     // file.cpp: compress, decompress (the .rk file)
void add_trace(py::module_& m);    // trace.cpp: trace
void add_symbols(py::module_& m);  // symbols.cpp: Encoder, Decoder (a caller's own model)

// --- Errors -----------------------------------------------------------------

// The package's exception classes (rangekit/_errors.py).
py::object error_class(const char* name);

[[noreturn]] void raise(PyObject* type, const std::string& message);
[[noreturn]] void raise_stream_error(std::string_view coder);

std::string type_name(py::handle obj);

// --- Integer arguments ------------------------------------------------------

// An integer argument as Python gave it (int, numpy integers, anything with
// __index__), checked by the callee with whole(), so that a value of any
// size gets a message naming the argument and its bound rather than
// pybind11's "incompatible function arguments".
struct int_arg {
    py::handle value;
};

}  // namespace rkpy

namespace pybind11::detail {
template <>
struct type_caster<rkpy::int_arg> {
    PYBIND11_TYPE_CASTER(rkpy::int_arg, const_name("int"));
    bool load(handle src, bool) {
        value.value = src;
        return true;
    }
};
}  // namespace pybind11::detail

namespace rkpy {

inline constexpr std::uint64_t COUNT_MAX = 0xFFFFFFFFu;
inline constexpr std::uint64_t SIZE_MAX64 = std::numeric_limits<std::uint64_t>::max();

// `v` as a whole number in [0, max], or nullopt when it lies outside;
// TypeError naming `what` when it is no integer at all.
std::optional<std::uint64_t> whole_or_none(py::handle v, const char* what, std::uint64_t max);

std::uint64_t whole(py::handle v, const char* what, std::uint64_t max, const char* bound, const char* or_else = "");

std::uint32_t count_of(const int_arg& v, const char* what);

// --- Buffers ----------------------------------------------------------------

// A view of any object with the buffer protocol that lies in one block of
// memory: bytes, bytearray, memoryview, array, a numpy array in C or
// Fortran order. Its bytes are taken as they lie in memory. A strided view
// is a BufferError; an exporter's own refusal (a released memoryview) is
// passed on with the argument's name; an object without the protocol is a
// TypeError.
class byte_view {
public:
    byte_view(py::handle obj, const char* what);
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

// A coder named by its name, or by anything with a `name` (a CoderInfo).
const rangekit::coder_info& coder_of(py::handle coder);

// The same, for a call that runs an interval coder's record (Encoder,
// Decoder, trace): a method of another family is a ValueError that names it
// and `what` ("Encoder", "trace"), with the methods that serve.
const rangekit::coder_info& interval_coder_of(py::handle coder, const char* what);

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
rangekit::read_callback reader_of(std::span<const std::uint8_t> in, long_call& call);

rangekit::write_callback writer_to(bytes_out& out, long_call& call);

// The argument max_output of a decoding call: no limit for None.
std::uint64_t output_limit(const std::optional<int_arg>& max_output);

// Raises the package's OutputLimitError with `message`, the output within
// the limit and the limit.
[[noreturn]] void raise_output_limit(const std::string& message, bytes_out& out, std::uint64_t limit);

}  // namespace rkpy
