// In-memory runs of the real driver and coders, and small helpers shared by
// the tests.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/channels.hpp"
#include "core/driver.hpp"
#include "io/file_channel.hpp"
#include "tools/exit_code.hpp"

namespace rk {
// How a failed check prints a run's status.
inline void PrintTo(run_status s, std::ostream* os) {
    *os << (s == run_status::done ? "done" : s == run_status::write_error ? "write_error" : "bad_stream");
}
}  // namespace rk

namespace rktest {

using bytes = std::vector<std::uint8_t>;

// Reads `data` through a read callback in pieces of `chunk` bytes.
inline rk::read_callback reading(const bytes& data, std::size_t chunk) {
    auto pos = std::make_shared<std::size_t>(0);
    return [&data, chunk, pos](std::uint8_t* buf, std::size_t n) -> std::ptrdiff_t {
        const std::size_t k = std::min({n, chunk, data.size() - *pos});
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(*pos), k, buf);
        *pos += k;
        return static_cast<std::ptrdiff_t>(k);
    };
}

// Appends everything a write callback is given to `out`.
inline rk::write_callback appending(bytes& out) {
    return [&out](const std::uint8_t* buf, std::size_t n) {
        out.insert(out.end(), buf, buf + n);
        return true;
    };
}

// A read-only FILE* over a byte vector (fmemopen refuses size 0).
struct reader {
    const bytes* data;
    std::size_t pos = 0;
};

inline std::FILE* open_reader(reader& r) {
    cookie_io_functions_t io{};
    io.read = [](void* c, char* buf, std::size_t n) -> ssize_t {
        auto* r = static_cast<reader*>(c);
        std::size_t k = std::min(n, r->data->size() - r->pos);
        if (k) std::memcpy(buf, r->data->data() + r->pos, k);
        r->pos += k;
        return static_cast<ssize_t>(k);
    };
    return fopencookie(&r, "rb", io);
}

// A write-only FILE* appending to a byte vector; it refuses bytes past `cap`,
// which makes the driver's decode stop with a write error.
struct writer {
    bytes* out;
    std::size_t cap;
};

inline std::FILE* open_writer(writer& w) {
    cookie_io_functions_t io{};
    io.write = [](void* c, const char* buf, std::size_t n) -> ssize_t {
        auto* w = static_cast<writer*>(c);
        std::size_t k = std::min(n, w->cap - std::min(w->cap, w->out->size()));
        w->out->insert(w->out->end(), buf, buf + k);
        return k == n ? static_cast<ssize_t>(n) : -1;
    };
    return fopencookie(&w, "wb", io);
}

inline std::FILE* open_writer(bytes& out) {
    cookie_io_functions_t io{};
    io.write = [](void* c, const char* buf, std::size_t n) -> ssize_t {
        auto* o = static_cast<bytes*>(c);
        o->insert(o->end(), buf, buf + n);
        return static_cast<ssize_t>(n);
    };
    return fopencookie(&out, "wb", io);
}

struct decoded {
    int code;  // the tool's exit code for the run: 0, 5 (the cap) or 6
    bytes data;
};

template <class Coder>
bytes encode_with(const bytes& in) {
    static Coder coder;  // a tool has one record; so does each test binding
    bytes out;
    reader r{&in};
    std::FILE* fi = open_reader(r);
    std::FILE* fo = open_writer(out);
    rk::tool_driver<Coder>::encode(coder, fi, fo);
    std::fclose(fo);
    std::fclose(fi);
    return out;
}

// Decodes at most `cap` output bytes: a foreign stream may decode to a very
// long output (the adaptive model makes a long run of one symbol cheap), and
// the tests that feed garbage accept the cap as an end (exit 5).
template <class Coder>
decoded decode_capped_with(const bytes& in, std::size_t cap) {
    static Coder coder;
    decoded d{};
    reader r{&in};
    writer w{&d.data, cap};
    std::FILE* fi = open_reader(r);
    std::FILE* fo = open_writer(w);
    d.code = rk::exit_of(rk::tool_driver<Coder>::decode(coder, fi, fo));
    std::fclose(fo);
    std::fclose(fi);
    return d;
}

template <class Coder>
decoded decode_with(const bytes& in) {
    return decode_capped_with<Coder>(in, SIZE_MAX);
}

// One entry per coder of the registry (coders/registry.hpp), so that
// table-driven tests run over all of them; tests choose what to expect by
// the traits, never by the name.
struct tool_entry {
    const char* name;
    bytes (*encode)(const bytes&);
    decoded (*decode)(const bytes&);
    std::uint32_t rescale_threshold;  // the model's, as the tool binds it
    decoded (*decode_capped)(const bytes&, std::size_t cap);
    bool rescales;              // halving is part of ordinary use
    std::uint64_t length_limit;  // bytes coded before the first halving, or rk::NO_LENGTH_LIMIT
    bool halves_early;          // may halve before a symbol (must_rescale)
    bool may_refuse;            // some byte strings are no stream of it (exit 6)
    bool trims_tail;            // no stream ends with 0xFF; empty input, empty stream
};

const std::vector<tool_entry>& all_tools();
const tool_entry& tool_named(std::string_view name);

// Files and processes, for the tests of the real binaries.
bytes read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const bytes& b);

struct spawn_options {
    rlim_t file_size_limit = RLIM_INFINITY;  // a disk that fills up after so many bytes
    const char* stdin_path = nullptr;
    const char* stdout_path = nullptr;  // created or truncated
    const char* stderr_path = nullptr;
};

// Runs args[0] with args; its exit code, or 128 + the signal that ended it.
int run_program(const std::vector<std::string>& args, const spawn_options& o = {});

// Inputs.
bytes hex(std::string_view s);
std::string to_hex(const bytes& b);
bytes rep(std::size_t n, std::uint8_t v);
bytes all_byte_values();
bytes cat(bytes a, const bytes& b);

// Random inputs of a few shapes, reproducible from the seed.
enum class shape { uniform, skewed, three_values, runs, text_like };
bytes random_input(std::uint64_t seed, std::size_t n, shape sh);
const char* shape_name(shape sh);

}  // namespace rktest
