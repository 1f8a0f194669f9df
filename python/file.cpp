// The .rk file (rangekit/file.hpp): compress and decompress whole buffers,
// without the GIL.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include <rangekit/file.hpp>

#include "support.hpp"

namespace rkpy {
namespace {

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
    const std::uint64_t limit = output_limit(max_output);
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
    if (s.fault == rangekit::file_fault::output_limit) raise_output_limit(s.message, out, limit);
    py::object type = error_class("FileError");
    py::object e = type(s.message, std::string(rangekit::fault_name(s.fault)));
    PyErr_SetObject(type.ptr(), e.ptr());
    throw py::error_already_set();
}

}  // namespace

void add_file(py::module_& m) {
    m.def("compress", &compress_file, py::arg("coder"), py::arg("data"), py::arg("block_size") = py::none());
    m.def("decompress", &decompress_file, py::arg("file"), py::arg("max_output") = py::none());
}

}  // namespace rkpy
