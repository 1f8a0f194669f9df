// A trace of every narrowing as numpy columns: trace() runs the tracer
// behind rctrace (trace/run.hpp) without the GIL, into one growing column a
// field, each handed to numpy without a second copy.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "support.hpp"
#include "trace/columns.hpp"
#include "trace/port.hpp"
#include "trace/row.hpp"
#include "trace/run.hpp"

namespace rkpy {
namespace {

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
    const auto& c = interval_coder_of(coder, "trace");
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

}  // namespace

void add_trace(py::module_& m) {
    m.def("trace", &trace, py::arg("coder"), py::arg("data"), py::arg("decode") = false, py::arg("start") = 0,
          py::arg("count") = py::none());
}

}  // namespace rkpy
