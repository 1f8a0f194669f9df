// The helpers of support.hpp that are not inline.
#include "support.hpp"

#include <cstddef>

namespace rkpy {

// --- Errors -----------------------------------------------------------------

py::object error_class(const char* name) {
    // Looked up on each call; once the module is loaded, the import is only a lookup in
    // sys.modules. A failed import or a missing name throws error_already_set itself.
    return py::module_::import("rangekit._errors").attr(name);
}

void raise(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

void raise_stream_error(std::string_view coder) {
    raise(error_class("StreamError").ptr(), std::string("not a stream of ") + std::string(coder) + ": no " +
                                                std::string(coder) + " encoder can have written it");
}

std::string type_name(py::handle obj) { return Py_TYPE(obj.ptr())->tp_name; }

// Needs the GIL, and spends `out`: take() moves the bytes object into the exception, so the caller
// can't take the output again.
void raise_output_limit(const std::string& message, bytes_out& out, std::uint64_t limit) {
    py::object type = error_class("OutputLimitError");
    py::object e = type(message, out.take(), limit);
    // The instance is built first and set as it is, so the exception carries the partial output
    // and the limit as well as its message. PyErr_SetObject takes its own references, so `type`
    // and `e` may go as the throw unwinds.
    PyErr_SetObject(type.ptr(), e.ptr());
    throw py::error_already_set();
}

// --- Integer arguments ------------------------------------------------------

std::optional<std::uint64_t> whole_or_none(py::handle v, const char* what, std::uint64_t max) {
    py::object index;
    PyObject* i = v.ptr();
    if (!PyLong_Check(i)) {  // numpy integers and the like, through __index__; never a float
        i = PyFloat_Check(i) ? nullptr : PyNumber_Index(i);
        if (!i) {
            PyErr_Clear();
            throw py::type_error(std::string(what) + " must be an integer, got " + type_name(v));
        }
        // PyNumber_Index gave a new reference; `index` holds it so that `i` stays valid for the
        // conversions below.
        index = py::reinterpret_steal<py::object>(i);
    }
    int overflow = 0;
    // Out of range sets `overflow` to the sign and returns -1, so `overflow` has to be looked at
    // before `s`. For -5 it is 0 with s = -5, and for -2**70 it is -1: both give nullopt. For
    // 2**63 it is 1, and the unsigned conversion below takes over.
    const long long s = PyLong_AsLongLongAndOverflow(i, &overflow);
    if (overflow < 0 || (overflow == 0 && s < 0)) return std::nullopt;
    std::uint64_t u = static_cast<std::uint64_t>(s);
    if (overflow > 0) {
        const unsigned long long big = PyLong_AsUnsignedLongLong(i);
        // 2**64 - 1 is a valid value with the same bits as the error return, so only a pending
        // Python error tells the two apart.
        if (big == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
            PyErr_Clear();
            return std::nullopt;  // 2**64 or more
        }
        u = big;
    }
    if (u > max) return std::nullopt;
    return u;
}

std::uint64_t whole(py::handle v, const char* what, std::uint64_t max, const char* bound, const char* or_else) {
    if (auto w = whole_or_none(v, what, max)) return *w;
    throw py::value_error(std::string(what) + " must lie in [0, " + bound + "]" + or_else + ", got " +
                          py::str(v).cast<std::string>());
}

std::uint32_t count_of(const int_arg& v, const char* what) {
    // The cast loses nothing, as whole() has already refused anything above COUNT_MAX.
    return static_cast<std::uint32_t>(whole(v.value, what, COUNT_MAX, "2**32 - 1"));
}

std::uint64_t output_limit(const std::optional<int_arg>& max_output) {
    // A max_output of 0 is a real limit of no bytes; only None lifts it.
    return max_output ? whole(max_output->value, "max_output", SIZE_MAX64, "2**64 - 1", " (or None for no limit)")
                      : rangekit::no_limit;
}

// --- Buffers ----------------------------------------------------------------

byte_view::byte_view(py::handle obj, const char* what) {
    if (!PyObject_CheckBuffer(obj.ptr()))
        throw py::type_error(std::string(what) +
                             " must be a bytes-like object (bytes, bytearray, memoryview, a numpy array), got " +
                             type_name(obj));
    if (PyObject_GetBuffer(obj.ptr(), &view_, PyBUF_FULL_RO) != 0) {
        PyObject *type, *value, *trace;
        // Fetching clears the error indicator and hands over the three references, so that py::str
        // below runs with no error pending. The exporter's exception type is kept and its text
        // gets the argument's name in front.
        PyErr_Fetch(&type, &value, &trace);
        const auto t = py::reinterpret_steal<py::object>(type), v = py::reinterpret_steal<py::object>(value);
        Py_XDECREF(trace);
        raise(t ? t.ptr() : PyExc_BufferError,
              std::string(what) + ": " + (v ? py::str(v).cast<std::string>() : std::string("no buffer")));
    }
    // 'A' accepts C or Fortran order. The release is done by hand because a constructor that
    // throws never reaches its destructor.
    if (!PyBuffer_IsContiguous(&view_, 'A')) {
        PyBuffer_Release(&view_);
        raise(PyExc_BufferError, std::string(what) + " must be one contiguous block of memory; this " +
                                     type_name(obj) +
                                     " is a strided view (copy it first: bytes(x), or numpy.ascontiguousarray(x))");
    }
}

// --- Coders -----------------------------------------------------------------

namespace {

std::string coder_list(std::string_view family = {}) {
    std::string s;
    for (const auto& c : rangekit::coders())
        if (family.empty() || c.family == family) s += (s.empty() ? "" : ", ") + std::string(c.name);
    return s;
}

}  // namespace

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

const rangekit::coder_info& interval_coder_of(py::handle coder, const char* what) {
    const rangekit::coder_info& c = coder_of(coder);
    if (c.family != "interval")
        throw py::value_error(std::string(what) + " needs a coder of the interval family (" + coder_list("interval") +
                              "); " + std::string(c.name) + " is a " + std::string(c.model) + " model with a " +
                              std::string(c.family) + " coder");
    return c;
}

// --- Long calls -------------------------------------------------------------

rangekit::read_callback reader_of(std::span<const std::uint8_t> in, long_call& call) {
    // The callback keeps its own position but only refers to the input bytes and `call`, so both
    // must outlive it. It returns -1 once the call is stopped and 0 at the end of the input.
    return [in, pos = std::size_t{0}, &call](std::uint8_t* buf, std::size_t n) mutable -> std::ptrdiff_t {
        if (!call.go_on()) return -1;
        const std::size_t k = std::min(n, in.size() - pos);
        if (k) std::memcpy(buf, in.data() + pos, k);
        pos += k;
        return static_cast<std::ptrdiff_t>(k);
    };
}

rangekit::write_callback writer_to(bytes_out& out, long_call& call) {
    // go_on() comes first for a reason: a failed append leaves `out` without its object and
    // records the error in `call`, so later writes stop here before touching it.
    return [&out, &call](const std::uint8_t* p, std::size_t n) { return call.go_on() && out.append(p, n, call); };
}

}  // namespace rkpy
