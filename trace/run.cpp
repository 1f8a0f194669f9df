#include "trace/run.hpp"

#include "core/driver.hpp"
#include "tools/exit_code.hpp"
#include "trace/coders.hpp"
#include "trace/rans_tracer.hpp"
#include "trace/tap.hpp"
#include "trace/tracer.hpp"

namespace rk::trace {

namespace {

// Ends the plain side of a decode: counts what a failing target refused.
class checked_target final : public byte_target {
public:
    explicit checked_target(byte_target* to) : to_(to) {}
    bool put(std::uint8_t b) override {
        if (to_->put(b)) return true;
        failed = true;
        return false;
    }
    bool failed = false;

private:
    byte_target* to_;
};

template <class Entry>
int run_coder(const options& opt, byte_source& in, byte_target* out, row_sink& sink) {
    using Coder = typename Entry::template record<byte_tap*>;
    Coder coder{};  // one record for the run, of this run alone: runs may go on in several threads at once
    using drive = tool_driver<Coder, typename tracer<Coder>::observer>;
    byte_tap tap = opt.decoding ? byte_tap(in) : byte_tap(out);
    // With no output to write, the run need not go on past the window.
    tracer<Coder> t(Entry::name, opt.decoding, tap, sink, opt.shown, out == nullptr);
    run_status s;
    bool write_failed;
    if (!opt.decoding) {
        s = drive::encode(coder, &in, &tap, t.hooks());
        write_failed = tap.failed();
    } else {
        discard_target nothing;
        checked_target plain(out ? out : &nothing);
        s = drive::decode(coder, &tap, static_cast<byte_target*>(&plain), t.hooks());
        write_failed = plain.failed;
    }
    // The tap fails on a read only when decoding; in.failed() tells in both directions.
    const bool read_failed = (opt.decoding && tap.failed()) || in.failed();
    int r = exit_of(s);
    if (read_failed)
        r = EXIT_READ_ERROR;
    else if ((write_failed || t.sink_failed()) && r == EXIT_DONE)
        r = EXIT_WRITE_ERROR;
    t.finish(r);
    return r;
}

template <class E>
constexpr bool rans_method = static_entry<E> && E::family == std::string_view("rans");

}  // namespace

int run(std::string_view tool, const options& opt, byte_source& in, byte_target* out, row_sink& sink) {
    int r = UNKNOWN_METHOD;
    registry::for_each([&]<class E>() {
        if (r == UNKNOWN_METHOD && tool == E::name) r = run_coder<E>(opt, in, out, sink);
    });
    if (r == UNKNOWN_METHOD)
        methods::for_each([&]<class E>() {
            if (tool == E::name) r = NOT_INTERVAL;
        });
    return r;
}

int run(std::string_view method, const options& opt, byte_source& in, byte_target* out, rans_sink& sink) {
    int r = UNKNOWN_METHOD;
    methods::for_each([&]<class E>() {
        if constexpr (rans_method<E>) {
            if (r == UNKNOWN_METHOD && method == E::name) {
                // With no output to write, the run need not go on past the window.
                rans_tracer<typename E::driver> t(E::name, opt.decoding, sink, opt.shown, out == nullptr);
                r = opt.decoding ? t.decode(in, out) : t.encode(in, out);
            }
        }
    });
    return r;
}

std::vector<std::string_view> tool_names() {
    std::vector<std::string_view> names;
    registry::for_each([&]<class E>() { names.push_back(E::name); });
    return names;
}

std::vector<std::string_view> rans_names() {
    std::vector<std::string_view> names;
    methods::for_each([&]<class E>() {
        if constexpr (rans_method<E>) names.push_back(E::name);
    });
    return names;
}

}  // namespace rk::trace
