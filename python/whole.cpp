// Whole buffers in and out: encode, decode, ideal_bits and side_bits run the
// library's drivers (rangekit.hpp) over the bytes given, without the GIL, for
// every method; coders() lists the methods and their traits.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include <rangekit/ideal.hpp>
#include <rangekit/rangekit.hpp>

#include "support.hpp"

namespace rkpy {
namespace {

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
    const std::uint64_t limit = output_limit(max_output);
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
        case rangekit::status::output_limit:
            raise_output_limit("the stream decodes to more than max_output = " + std::to_string(limit) + " bytes", out,
                               limit);
        default: throw std::runtime_error("decoding failed: " + std::string(rangekit::describe(s)));
    }
}

// The library's ideal_bits and side_bits (the same driver, observer and
// sum), answering signals as they go: an adaptive model's with an observer
// that also asks the call whether to go on every 2^16 symbols, a static
// model's asking before each block.
struct watched_sum : rangekit::summing_observer {
    long_call* call;
    std::uint32_t symbols = 0;
    watched_sum(rangekit::bit_sum* b, long_call* c) : summing_observer(b), call(c) {}
    bool finished() { return (++symbols & 0xFFFFu) == 0 && !call->go_on(); }
};

// f.template operator()<E>() for the registry's entry of the method c.
template <class F>
void with_method(const rangekit::coder_info& c, F&& f) {
    rangekit::methods::for_each([&]<class E>() {
        if (E::name == c.name) f.template operator()<E>();
    });
}

double ideal_bits(py::handle coder, py::handle data) {
    const auto& c = coder_of(coder);
    byte_view in(data, "data");
    const auto bytes = in.bytes();
    long_call call;
    double bits = 0;
    {
        py::gil_scoped_release unlocked;
        with_method(c, [&]<class E>() {
            if constexpr (rk::static_entry<E>) {
                bits = E::driver::costs(bytes, [&](std::size_t) { return call.go_on(); }).ideal_bits;
            } else {
                using record = typename E::template record<rk::discard_sink*>;
                rk::memory_source src{bytes.data(), bytes.data() + bytes.size()};
                rk::discard_sink sink;
                rangekit::bit_sum sum;
                record r{};
                rk::tool_driver<record, watched_sum>::encode(r, &src, &sink, watched_sum(&sum, &call));
                bits = sum.sum;
            }
        });
    }
    call.raise_if_stopped();
    return bits;
}

double side_bits(py::handle coder, py::handle data) {
    const auto& c = coder_of(coder);
    byte_view in(data, "data");
    const auto bytes = in.bytes();
    long_call call;
    double bits = 0;
    {
        py::gil_scoped_release unlocked;
        with_method(c, [&]<class E>() {
            if constexpr (rk::static_entry<E>)
                bits = E::driver::costs(bytes, [&](std::size_t) { return call.go_on(); }).side_bits;
            else
                bits = rangekit::side_bits<E>(bytes);  // none: the decoder rebuilds the adaptive model
        });
    }
    call.raise_if_stopped();
    return bits;
}

py::list coders() {
    py::list out;
    for (const auto& c : rangekit::coders()) {
        py::dict d;
        d["name"] = std::string(c.name);
        d["family"] = std::string(c.family);
        d["model"] = std::string(c.model);
        d["tool"] = c.tool;
        d["block_size"] = c.block_size;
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

}  // namespace

void add_whole(py::module_& m) {
    m.def("coders", &coders);
    m.def("encode", &encode, py::arg("coder"), py::arg("data"));
    m.def("decode", &decode, py::arg("coder"), py::arg("stream"), py::arg("max_output") = py::none());
    m.def("ideal_bits", &ideal_bits, py::arg("coder"), py::arg("data"));
    m.def("side_bits", &side_bits, py::arg("coder"), py::arg("data"));
}

}  // namespace rkpy
