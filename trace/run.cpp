#include "trace/run.hpp"


#include "frame/driver.hpp"
#include "trace/coders.hpp"
#include "trace/tap.hpp"
#include "trace/tracer.hpp"

namespace rk::trace {

namespace {

template <class Coder>
int run_coder(std::string_view name, const options& opt, std::FILE* in, std::FILE* out, row_sink& sink) {
    Coder coder{};  // one record for the run, of this run alone: runs may go on in several threads at once
    using drive = tool_driver<Coder, typename tracer<Coder>::observer>;
    byte_tap tap;
    // With no output to write, the run need not go on past the window.
    tracer<Coder> t(name, opt.decoding, tap, sink, opt.shown, out == nullptr);
    int r;
    bool read_failed, write_failed;
    if (!opt.decoding) {
        std::FILE* stream = tap.open_output(out);
        if (!stream) return EXIT_WRITE_ERROR;
        r = drive::encode(coder, in, stream, t.hooks());
        write_failed = std::ferror(stream) != 0;
        std::fclose(stream);
        write_failed = write_failed || tap.failed() || (out && (std::fflush(out) != 0 || std::ferror(out)));
        read_failed = std::ferror(in) != 0;
    } else {
        std::FILE* stream = tap.open_input(in);
        std::FILE* plain = out ? out : open_discard();
        if (!stream || !plain) return EXIT_READ_ERROR;
        r = drive::decode(coder, stream, plain, t.hooks());
        read_failed = tap.failed() || std::ferror(in) != 0;
        write_failed = std::fflush(plain) != 0 || std::ferror(plain) != 0;
        std::fclose(stream);
        if (!out) std::fclose(plain);
    }
    if (read_failed)
        r = EXIT_READ_ERROR;
    else if ((write_failed || t.sink_failed()) && r == EXIT_DONE)
        r = EXIT_WRITE_ERROR;
    t.finish(r);
    return r;
}

}  // namespace

int run(std::string_view tool, const options& opt, std::FILE* in, std::FILE* out, row_sink& sink) {
    int r = -1;
    registry::for_each([&]<class E>() {
        if (r == -1 && tool == E::name) r = run_coder<typename E::tool_record>(E::name, opt, in, out, sink);
    });
    return r;
}

std::vector<std::string_view> tool_names() {
    std::vector<std::string_view> names;
    registry::for_each([&]<class E>() { names.push_back(E::name); });
    return names;
}

}  // namespace rk::trace
