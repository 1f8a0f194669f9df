// rctrace: runs one of the methods and prints what its coder does, symbol by
// symbol: a tool's own driver, model and interval coder, or a rANS method's
// blocks with the scalar reference coder.
//   rctrace METHOD (e|d) INPUT [--from N] [--count K] [--csv] [-o OUTPUT]
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "io/file_channel.hpp"
#include "io/output_file.hpp"
#include "tools/exit_code.hpp"
#include "trace/print.hpp"
#include "trace/run.hpp"

namespace {

// The run's input and output, through the standard streams.
class file_input final : public rk::trace::byte_source {
public:
    // The stream is borrowed. main opens it before this object is made and closes it after the
    // run, except for standard input, which is left open.
    explicit file_input(std::FILE* f) : f_(f) {}
    int get() override { return get_byte(f_); }
    bool failed() const override { return channel_failed(f_); }

private:
    std::FILE* f_;
};

// main builds one even without -o, when the stream is null. It then hands the run a null target
// instead of this object, so put is not reached with a null stream.
class file_output final : public rk::trace::byte_target {
public:
    explicit file_output(std::FILE* f) : f_(f) {}
    bool put(std::uint8_t b) override { return put_byte(f_, b) != EOF; }

private:
    std::FILE* f_;
};

#ifndef RANGEKIT_VERSION
#error "RANGEKIT_VERSION: build rctrace with CMake (target rangekit_version)"
#endif

const char* const SYNOPSIS = "usage: rctrace METHOD (e|d) INPUT [--from N] [--count K] [--csv] [-o OUTPUT]\n";

// Names are printed by length with %.*s, so the views need no terminating zero. The help sends the
// list to standard output, an unknown method sends it to standard error.
void tool_list(std::FILE* f) {
    std::fputs("tools:", f);
    for (auto n : rk::trace::tool_names()) std::fprintf(f, " %.*s", static_cast<int>(n.size()), n.data());
    std::fputs("\nrANS methods:", f);
    for (auto n : rk::trace::rans_names()) std::fprintf(f, " %.*s", static_cast<int>(n.size()), n.data());
    std::fputs("\n", f);
}

void help() {
    std::fputs(SYNOPSIS, stdout);
    std::fputs("Runs METHOD over INPUT and prints one row per symbol. For a tool (rc32, ...): its\n"
               "own driver, model and coder; the model's cum, freq and total, the coder's\n"
               "registers before and after the narrowing, the renormalisation steps and the\n"
               "bytes (or bits) moved; then the flush. For a rANS method: a row per block (its\n"
               "length, its table's stored size, its payload), then per symbol, in the\n"
               "decoder's order either way, the lane, the symbol's cum and freq in the block's\n"
               "table, the lane's state before and after, and the 16-bit word moved.\n"
               "\n"
               "  e | d        encode INPUT (plain bytes) or decode it (a stream of METHOD)\n"
               "  INPUT        the file to code; - for standard input\n"
               "  --from N     show the symbols from position N on (the first is 0); the ones\n"
               "               before are coded all the same, only not printed\n"
               "  --count K    show at most K symbols\n"
               "  --csv        comma-separated values with a header line, for programs\n"
               "  -o OUTPUT    also write the run's output (the stream when encoding, the plain\n"
               "               bytes when decoding) as the tool would, whole; without -o the run\n"
               "               stops once the last symbol shown has been coded\n"
               "  -h, --help   this text\n"
               "  --version    rctrace's version\n"
               "\n"
               "Exit status: the tool's own (0 done, 2 input, 3 output, 4 read error, 5 write\n"
               "error, 6 a stream METHOD cannot have written); 1 for a wrong command line.\n"
               "See man rctrace (in a build tree: man -l build/man/rctrace.1).\n",
               stdout);
    tool_list(stdout);
}

// A wrong command line: what is wrong, then a pointer to the help rather
// than the whole of it.
int bad_usage(const char* why, const char* what = nullptr) {
    // Hands back the exit code so that a caller can end with return bad_usage(...). The
    // unknown-method branch of main ignores that value, because it still has the list of names to
    // print before it returns.
    if (what)
        std::fprintf(stderr, "rctrace: %s: %s\n", why, what);
    else
        std::fprintf(stderr, "rctrace: %s\n", why);
    std::fputs(SYNOPSIS, stderr);
    std::fputs("Try 'rctrace --help' for more.\n", stderr);
    return rk::EXIT_USAGE;
}

// Decimal only, and v is written only on success. The sign test is needed because strtoull accepts
// a minus and wraps: "-1" would otherwise come out as 18446744073709551615.
bool parse_count(const char* s, std::uint64_t& v) {
    if (!s || !*s || *s == '-' || *s == '+') return false;
    // strtoull sets errno on overflow but does not clear it on success, and its overflow result is
    // also a valid number. Without this reset an older error would make a good count look bad.
    errno = 0;
    char* end = nullptr;
    const unsigned long long x = std::strtoull(s, &end, 10);
    // A nonzero *end means text after the digits, so "12x" is refused rather than read as 12.
    if (errno != 0 || *end != 0) return false;
    v = x;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<const char*> pos;
    const char* out_path = nullptr;
    bool csv = false;
    rk::trace::options opt;
    // Options and positional arguments may come in any order, and a repeated option takes its last
    // value. Arguments are judged left to right: --help after an unknown option is not reached,
    // while --help before one prints the help and ends with 0.
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "-h" || a == "--help") {
            help();
            return rk::EXIT_DONE;
        } else if (a == "--version") {
            std::puts("rctrace (rangekit) " RANGEKIT_VERSION);
            return rk::EXIT_DONE;
        } else if (a == "--csv") {
            csv = true;
        } else if (a == "--from" || a == "--count") {
            std::uint64_t v = 0;
            if (i + 1 >= argc || !parse_count(argv[i + 1], v)) return bad_usage("expected a count after", argv[i]);
            (a == "--from" ? opt.shown.from : opt.shown.count) = v;
            // Steps over the count that was just parsed. Otherwise the next turn would take it for
            // a positional argument.
            ++i;
        } else if (a == "-o") {
            if (i + 1 >= argc) return bad_usage("expected a file after -o");
            out_path = argv[++i];
        } else if (a.size() > 1 && a[0] == '-') {
            return bad_usage("unknown option", argv[i]);
        } else {
            // A lone "-" lands here, since the option test above asks for more than one character.
            // That is how standard input can be named as INPUT.
            pos.push_back(argv[i]);
        }
    }
    if (pos.size() != 3) return bad_usage("expected METHOD, MODE and INPUT");
    const std::string_view tool = pos[0];
    bool known = false, rans = false;
    // The two lists are searched apart because the answer also picks the kind of sink below: a
    // rANS method produces rows of another shape than a tool's.
    for (auto n : rk::trace::tool_names()) known = known || n == tool;
    for (auto n : rk::trace::rans_names()) rans = rans || n == tool;
    if (!known && !rans) {
        bad_usage("unknown method", pos[0]);
        tool_list(stderr);
        return rk::EXIT_USAGE;
    }
    // Only the first letter counts, so "d" and "decode" mean the same. An empty argument has the
    // terminating zero here and falls through to the usage error.
    if (pos[1][0] == 'd')
        opt.decoding = true;
    else if (pos[1][0] == 'e')
        opt.decoding = false;
    else
        return bad_usage("the mode is e (encode) or d (decode), not", pos[1]);

    const bool from_stdin = std::strcmp(pos[2], "-") == 0;
    std::FILE* in = from_stdin ? stdin : std::fopen(pos[2], "rb");
    if (!in) {
        std::fprintf(stderr, "rctrace: cannot open %s: %s\n", pos[2], std::strerror(errno));
        return rk::EXIT_INPUT_OPEN;
    }
    // The -o output is handled as the tools handle theirs.
    static char out_buffer[rk::STREAM_BUFFER];
    rk::output_file out;
    if (out_path) {
        // Tested before open so that the message can tell this case from a file that cannot be
        // opened. Both end with the same exit code.
        if (rk::names_input(in, out_path)) {
            std::fprintf(stderr, "rctrace: %s is the input itself\n", out_path);
            return rk::EXIT_OUTPUT_OPEN;
        }
        if (!out.open(out_path, in, out_buffer, sizeof out_buffer)) {
            std::fprintf(stderr, "rctrace: cannot open %s: %s\n", out_path, std::strerror(errno));
            return rk::EXIT_OUTPUT_OPEN;
        }
    } else {
        // A reader of the trace that goes away, or a trace past the
        // file-size limit, makes the writes fail (exit 5) rather than ending
        // the process by SIGPIPE or SIGXFSZ, as with -o.
        std::signal(SIGPIPE, SIG_IGN);
        std::signal(SIGXFSZ, SIG_IGN);
    }

    // The buffer is static because stdio goes on using it until standard output is flushed at
    // exit, after main's locals are gone. setvbuf has to come before the first output on the
    // stream, so this stands ahead of the sinks, whose begin already prints.
    static char trace_buf[1 << 16];
    std::setvbuf(stdout, trace_buf, _IOFBF, sizeof trace_buf);
    int r;
    file_input source(in);
    file_output target(out.stream());
    // A null target stands for a run without -o, which may stop after the last symbol shown. With
    // a target the run goes on to the end of the input.
    rk::trace::byte_target* to = out.stream() ? &target : nullptr;
    if (rans && csv) {
        rk::trace::rans_csv_sink sink(stdout);
        r = rk::trace::run(tool, opt, source, to, sink);
    } else if (rans) {
        rk::trace::rans_text_sink sink(stdout);
        r = rk::trace::run(tool, opt, source, to, sink);
    } else if (csv) {
        rk::trace::csv_sink sink(stdout);
        r = rk::trace::run(tool, opt, source, to, sink);
    } else {
        rk::trace::text_sink sink(stdout);
        r = rk::trace::run(tool, opt, source, to, sink);
    }
    // The trace first: the output is put in place only when both are whole.
    // (Where -o names standard output itself, the output's close comes
    // last and flushes it.)
    const bool trace_failed =
        out.what() != rk::output_file::kind::standard && (std::fflush(stdout) != 0 || std::ferror(stdout) != 0);
    // Closing comes before finish because buffered data may fail to be written only now, and
    // finish has to know the final outcome.
    const bool write_failed = !out.close();
    if (!from_stdin) std::fclose(in);
    // Only a run that was otherwise done becomes a write error. A run that ended with 6 keeps 6
    // even if the trace failed too, and the message below still reports the trace.
    if (r == rk::EXIT_DONE && (trace_failed || write_failed)) r = rk::EXIT_WRITE_ERROR;
    // Called for failed runs as well, with false, so that no partial output is left. If a finished
    // output cannot be put in place, the run ends as a write error after all.
    if (!out.finish(r == rk::EXIT_DONE)) r = rk::EXIT_WRITE_ERROR;
    if (trace_failed) std::fputs("rctrace: the trace could not be written to standard output\n", stderr);
    return r;
}
