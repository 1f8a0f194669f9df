// rcbench: the coders side by side. For each input and each tool it runs the
// real tool binaries as whole processes (encode and decode, several runs),
// times the same coder in memory through the library in the same runs,
// checks the round trips, and sets the compressed size against the ideal
// code length of the tools' model; general-purpose compressors on PATH are
// put beside them as peers. In the same runs it times every method of the
// library's table in memory (those without a tool in memory only) beside
// peer libraries (htscodecs, zlib), and sets each method's stream against
// its own model's ideal and its tables. Prints the tables, writes CSV and
// draws a chart.
//
//   rcbench [options] [FILE...]      no FILE: the built-in generated sample
//   rcbench --memory-only FILE...    the in-memory table alone
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/contenders.hpp"
#include "bench/memory.hpp"
#include "bench/peers.hpp"
#include "bench/process.hpp"
#include "bench/report.hpp"
#include "bench/sample.hpp"
#include "bench/tools.hpp"

#ifndef RANGEKIT_VERSION
#error "RANGEKIT_VERSION: build rcbench with CMake (target rangekit_version)"
#endif
#ifndef RANGEKIT_TOOL_DIR
// Taken only when the build names its own directory but no tool directory, since parse turns to it
// only when in_build_tree says yes.
#define RANGEKIT_TOOL_DIR "."
#endif
#ifndef RANGEKIT_BENCH_BUILD_DIR
#define RANGEKIT_BENCH_BUILD_DIR ""
#endif

namespace fs = std::filesystem;
using namespace rkbench;

namespace {

// Printed whole to stdout by --help, which then exits with 0; a bad option gets the short form on
// stderr instead.
const char* const USAGE =
    "usage: rcbench [options] [FILE...]\n"
    "Encodes and decodes each FILE (default: a generated sample of text, binary,\n"
    "skewed and run-length data, 1 MiB each) with every tool built, as a process and\n"
    "in memory through the library, and with the peers found on PATH; every method\n"
    "of the library in memory beside the peer libraries built in (htscodecs, zlib);\n"
    "checks each round trip; compares each method's output with the ideal code\n"
    "length of its model and the cost of its tables.\n"
    "\n"
    "  --bin DIR         directory of the tool binaries (default: this build's, or\n"
    "                    the directory rcbench is installed in)\n"
    "  --runs N          timed runs per direction, as processes and in memory; the\n"
    "                    median is reported (default 5)\n"
    "  --clock wall|cpu  time each run by the wall clock (default) or by the CPU time\n"
    "                    of the process (in memory: of rcbench's thread), steadier on\n"
    "                    a busy machine\n"
    "  --tools A,B,...   only these methods (and their tools)\n"
    "  --memory-only     run no process: the in-memory table alone, every method\n"
    "                    and peer library timed in memory on one thread\n"
    "  --no-peers        leave out the peers: pigz/gzip and zstd, htscodecs and zlib\n"
    "  --csv FILE        where to write the CSV of the processes (default: rcbench.csv,\n"
    "                    beside rcbench in its build tree, else in the current directory)\n"
    "  --memory-csv FILE where to write the CSV of the in-memory table (default: the\n"
    "                    CSV's name with -memory before .csv)\n"
    "  --chart FILE      where to draw the PNG chart (default: rcbench.png, as for the CSV)\n"
    "  --no-chart        draw no chart\n"
    "  --write-sample DIR  write the generated sample files to DIR and stop\n"
    "  --quiet           no progress on stderr\n"
    "  -h, --help        this text\n"
    "  --version         rcbench's version\n"
    "\n"
    "Exit status: 0 every round trip exact and the results written; 3 a round trip\n"
    "not exact; 4 the CSV or the chart not written; 1 nothing could be run or a FILE\n"
    "cannot be read; 2 a bad option. See man rcbench (in a build tree: man -l\n"
    "build/man/rcbench.1).\n";

// The choices of one run. An empty csv, memory_csv or chart means the option was not given, and
// run works out the path later, because the memory CSV's default hangs on the final CSV path.
struct options {
    std::string bin_dir;
    int runs = 5;
    bool cpu_clock = false;
    std::vector<std::string> only;
    bool peers = true;
    bool memory_only = false;
    std::string csv, memory_csv, chart;
    bool no_chart = false;
    bool quiet = false;
    std::string write_sample;
    std::vector<std::string> files;
};

// A bad option: what is wrong and where the options are, not all of them.
[[noreturn]] void usage_error(const std::string& why) {
    std::fprintf(stderr, "rcbench: %s\nusage: rcbench [options] [FILE...]\nTry 'rcbench --help' for more.\n",
                 why.c_str());
    // Leaving by exit skips the destructors of the callers. That loses nothing here, as options
    // are parsed before run makes its temporary directory.
    std::exit(2);
}

// Run from the build tree it was built in, rather than installed.
bool in_build_tree() {
    // With an error code, equivalent answers false when either directory is gone, where the other
    // overload would throw. It compares the directories themselves, so a path through a symbolic
    // link still matches.
    std::error_code ec;
    return *RANGEKIT_BENCH_BUILD_DIR && fs::equivalent(self_dir(), RANGEKIT_BENCH_BUILD_DIR, ec);
}

// Reads the arguments left to right. A repeated option replaces the earlier value, except --tools,
// whose names add up. Files and options may be mixed in any order.
options parse(int argc, char** argv) {
    options o;
    // Set before the loop, so that --bin overrides it.
    o.bin_dir = in_build_tree() ? RANGEKIT_TOOL_DIR : self_dir();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument and moves i past it, so the loop does not read the value as an
        // option or a file. The value is taken as it stands, even when it begins with a dash.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage_error(a + " needs a value");
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(USAGE, stdout);
            std::exit(0);
        } else if (a == "--version") {
            std::puts("rcbench (rangekit) " RANGEKIT_VERSION);
            std::exit(0);
        } else if (a == "--bin") {
            o.bin_dir = value();
        } else if (a == "--runs") {
            // atoi gives 0 for text that does not start with a number, so a word here is turned
            // away by the test below, like 0 and negative counts.
            o.runs = std::atoi(value().c_str());
            if (o.runs < 1) usage_error("--runs must be at least 1");
        } else if (a == "--clock") {
            const std::string c = value();
            if (c != "wall" && c != "cpu") usage_error("--clock takes wall or cpu");
            o.cpu_clock = c == "cpu";
        } else if (a == "--tools") {
            std::string list = value();
            // Splits at commas and drops empty names. For "a,,b", s goes 0, 2, 3: "a" is kept, the
            // empty piece at 2 is skipped, "b" is kept, and s becomes 5, past the size of 4, which
            // ends the loop.
            for (std::size_t s = 0; s <= list.size();) {
                std::size_t e = list.find(',', s);
                if (e == std::string::npos) e = list.size();
                if (e > s) o.only.push_back(list.substr(s, e - s));
                s = e + 1;
            }
        } else if (a == "--no-peers") {
            o.peers = false;
        } else if (a == "--memory-only") {
            o.memory_only = true;
        } else if (a == "--csv") {
            o.csv = value();
        } else if (a == "--memory-csv") {
            o.memory_csv = value();
        } else if (a == "--chart") {
            o.chart = value();
        } else if (a == "--no-chart") {
            o.no_chart = true;
        } else if (a == "--write-sample") {
            o.write_sample = value();
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a.size() > 1 && a[0] == '-') {
            // A lone "-" does not come here, because of the length test, and is taken as a file
            // name.
            usage_error("unknown option " + a);
        } else {
            o.files.push_back(a);
        }
    }
    // Checked once all arguments are read, so that a misspelt name stops the run before any
    // measuring. A name has to match a coder_tools() entry exactly.
    for (const auto& name : o.only) {
        bool known = false;
        for (const auto& t : coder_tools()) known = known || name == t.name;
        if (!known) usage_error("no method named " + name);
    }
    return o;
}

// One thing to code, held twice: the processes open path, while the in-memory runs and the
// comparisons use data. The two must hold the same bytes, or a correct decode would be reported as
// different.
struct input {
    std::string name, path;
    bytes data;
};

// The whole of a file; nullopt (errno telling why) when it cannot be read,
// a directory say.
std::optional<bytes> read_file(const std::string& path) {
    // On Linux a directory can be opened for reading and only the first read fails, so a
    // successful fopen is not enough and ferror is asked after the loop.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::nullopt;
    bytes b;
    char buf[1 << 16];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
    const bool failed = std::ferror(f) != 0;
    // Saved before fclose, which may change errno; the caller prints the reason from it.
    const int err = errno;
    std::fclose(f);
    if (failed) {
        errno = err;
        return std::nullopt;
    }
    return b;
}

bool write_file(const std::string& path, const bytes& b) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return static_cast<bool>(f);
}

// Progress on stderr, once the run has taken more than a second: one line
// rewritten in place on a terminal, else a line per step every few seconds.
struct progress {
    // The one member without a default, so progress{flag} sets it alone. The caller adds up total
    // before the first step, and run_once moves done forward.
    bool enabled;
    bool tty = isatty(2) != 0;
    std::uint64_t total = 0, done = 0;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now(), last = start;
    bool shown = false;

    void step(const std::string& what) {
        if (!enabled) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - start < std::chrono::seconds(1)) return;
        // The test of shown lets the first line out without waiting for the interval. Off a
        // terminal, a step at 1.2 s prints although 3 s have not passed since start; the next line
        // then comes no sooner than 4.2 s.
        if (now - last < (tty ? std::chrono::milliseconds(100) : std::chrono::milliseconds(3000)) && shown) return;
        last = now;
        shown = true;
        // The total is 0 when all inputs are empty; the test avoids dividing by it.
        const double pct = total ? 100.0 * static_cast<double>(done) / static_cast<double>(total) : 0;
        // On a terminal, the carriage return goes back to the start of the line and the escape
        // sequence clears what is left of it, so a shorter step leaves no tail of a longer one.
        std::fprintf(stderr, tty ? "\rrcbench: %3.0f%%  %s\033[K" : "rcbench: %3.0f%%  %s\n", pct, what.c_str());
        std::fflush(stderr);
    }
    void finish() {
        // Clears the last progress line, so that the tables start on an empty one; nothing is sent
        // when no line was drawn.
        if (enabled && shown && tty) std::fprintf(stderr, "\r\033[K");
    }
};

// A signal that ends the run: measuring stops, the temporary directory is
// removed on the way out, and the process ends by the same signal.
volatile std::sig_atomic_t stop_signal = 0;
// Only stores the number, as little else may be done inside a signal handler. The throw and the
// clean-up happen later, in check_stop's callers.
extern "C" void on_stop_signal(int sig) { stop_signal = sig; }

// Thrown to unwind the run. It does not derive from std::exception, so main can tell a signal from
// an error and end differently.
struct stopped {
    int sig;
};

void install_stop_handlers() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        // A signal already ignored stays ignored: started under nohup, the run goes on after a
        // SIGHUP.
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction sa {};
        sa.sa_handler = &on_stop_signal;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
}

void check_stop() {
    // The stored signal takes effect only where this is called: before each process, before each
    // in-memory run, and once at the end of run. A long stretch of work without a call delays the
    // stop.
    if (stop_signal) throw stopped{stop_signal};
}

// Bytes coded in one run of a contender on one input, for the progress
// line: both directions as a process and in memory.
std::uint64_t work(const contender& c, std::uint64_t n) {
    // For 1,000,000 bytes, a contender run both ways counts 4,000,000 and one run in memory only
    // counts 2,000,000. The planned total and run_once both use this sum, so the percentage
    // reaches 100.
    return ((c.process() ? 2u : 0u) + (c.in_memory() ? 2u : 0u)) * n;
}

// argv is a copy, so the contender's own command does not grow from run to run.
std::vector<std::string> with_args(std::vector<std::string> argv, std::initializer_list<std::string> more) {
    argv.insert(argv.end(), more);
    return argv;
}

// What the runs of one contender on one input found so far.
struct tally {
    // One entry per run that could be timed, so a list may be shorter than the number of runs.
    std::vector<double> enc, dec, mem_enc, mem_dec;  // MB/s of each run
    std::optional<std::uint64_t> size, memory_size;
    std::string failure;  // the first; no run after it
    std::string not_run;  // why it is not run at all (a peer's length limit)
};

// One run of a contender: as a process (encode, then decode), then in
// memory, under the same load.
void run_once(const contender& c, const input& in, const std::string& tmp, int run, int runs, bool cpu_clock,
              progress& prog, tally& t) {
    // Worked out on entry, so that each way out of the function, a failure included, moves the
    // progress by the same planned amount.
    const std::uint64_t done_after = prog.done + work(c, in.data.size());
    // A contender that has failed, or is not to run, is passed over in the remaining rounds, but
    // its work still counts as done.
    if (!t.failure.empty() || !t.not_run.empty()) {
        prog.done = done_after;
        return;
    }
    const std::string packed = tmp + "/packed", back = tmp + "/back";
    const double mb = static_cast<double>(in.data.size()) / 1e6;
    const std::string step =
        in.name + "  " + c.label + "  run " + std::to_string(run + 1) + "/" + std::to_string(runs);
    if (c.process()) {
        prog.step(step + " encode");
        check_stop();
        // Three calling forms: a command gets the output path, then the input; a library method's
        // tool gets its first two words, then input and output; any other gets the input last and
        // its stdout is caught in the packed file.
        run_result e = c.command ? run_process(with_args(c.encode, {packed, in.path}))
                       : c.coder ? run_process({c.encode[0], c.encode[1], in.path, packed})
                               : [&] {
                                     auto argv = c.encode;
                                     argv.push_back(in.path);
                                     return run_process(argv, packed);
                                 }();
        prog.done += in.data.size();
        if (e.exit_code != 0) {
            t.failure = "encode exit " + std::to_string(e.exit_code);
            prog.done = done_after;
            return;
        }
        // A run the clock shows as 0 seconds, which a coarse CPU clock can give for a small input,
        // is left out instead of divided by. For example, 1 MiB in 0.05 s is 1.048576 / 0.05,
        // about 21 MB/s.
        if (const double s = cpu_clock ? e.cpu_seconds : e.seconds; s > 0) t.enc.push_back(mb / s);
        std::error_code ec;
        const std::uint64_t n = fs::file_size(packed, ec);
        // Coding the same input again must give the same size; a change counts as a failure,
        // though the decode below still runs.
        if (t.size && *t.size != n) t.failure = "compressed size differs between runs";
        t.size = n;

        prog.step(step + " decode");
        check_stop();
        // The same three forms as for encoding, with the packed file as the input.
        run_result d = c.command ? run_process(with_args(c.decode, {back, packed}))
                       : c.coder ? run_process({c.decode[0], c.decode[1], packed, back})
                               : [&] {
                                     auto argv = c.decode;
                                     argv.push_back(packed);
                                     return run_process(argv, back);
                                 }();
        prog.done += in.data.size();
        if (d.exit_code != 0) {
            t.failure = "decode exit " + std::to_string(d.exit_code);
            prog.done = done_after;
            return;
        }
        if (const double s = cpu_clock ? d.cpu_seconds : d.seconds; s > 0) t.dec.push_back(mb / s);
        // Read and compared after the process has ended, so the check adds nothing to its time. A
        // missing output file counts as a difference.
        auto got = read_file(back);
        if (!got || *got != in.data) t.failure = "decoded output differs from the input";
    }
    if (c.in_memory() && t.failure.empty()) {
        prog.step(step + " in memory");
        check_stop();
        // A contender without a coder is reached through its library pointer, so one that says it
        // runs in memory must have one of the two set.
        const memory_run m = c.coder ? run_in_memory(*c.coder, in.data, cpu_clock)
                                     : run_in_memory(*c.library, in.data, cpu_clock);
        if (m.encode_seconds > 0) t.mem_enc.push_back(mb / m.encode_seconds);
        if (m.decode_seconds > 0) t.mem_dec.push_back(mb / m.decode_seconds);
        if (t.memory_size && *t.memory_size != m.stream.size())
            t.failure = "in-memory stream's size differs between runs";
        t.memory_size = m.stream.size();
        // The byte-for-byte comparison with the tool's file is made in the first run only; later
        // runs are held to it by the two size checks. It needs the packed file, so the removal
        // below has to come after. A packed file that cannot be read counts as different.
        if (!m.round_trip)
            t.failure = "in-memory decode differs from the input";
        else if (c.process() && run == 0 && read_file(packed) != m.stream)
            t.failure = "in-memory stream differs from the tool's";
    }
    prog.done = done_after;
    std::error_code ec;
    // Errors are ignored, because a contender run in memory only has written neither file.
    fs::remove(packed, ec);
    fs::remove(back, ec);
}

// A contender's rows on one input: the process table's and the in-memory
// table's, each where it has one.
void add_rows(const contender& c, const input& in, const tally& t, double ideal, double side,
              std::vector<result>& process_rows, std::vector<result>& memory_rows) {
    // Holds what both tables share. The process row is a copy of it; the in-memory row is r
    // itself, filled in further and moved away, so the process part has to come first.
    result r;
    r.file = in.name;
    r.tool = c.label;
    r.peer = c.coder == nullptr;
    r.input_bytes = in.data.size();
    r.ideal_bits = ideal;
    r.side_bits = side;
    // False for a contender that was not run as well; the exit status tells the two apart by
    // not_run.
    r.round_trip = t.failure.empty() && t.not_run.empty();
    r.failure = t.failure;
    r.not_run = t.not_run;
    // An empty input has no speed, so its summaries keep their defaults, while its size and round
    // trip are still reported.
    const bool timed = !in.data.empty();
    if (timed) {
        r.memory_encode = summarise(t.mem_enc);
        r.memory_decode = summarise(t.mem_dec);
    }
    if (c.process()) {
        result p = r;
        p.decoder = c.coder ? std::string() : c.decode_label;
        p.output_bytes = t.size.value_or(0);
        if (timed) {
            p.encode = summarise(t.enc);
            p.decode = summarise(t.dec);
        }
        process_rows.push_back(std::move(p));
    }
    if (c.in_memory()) {
        r.output_bytes = t.memory_size.value_or(0);
        r.family = c.coder ? c.coder->family : c.library->family;
        r.model = c.coder ? c.coder->model : c.library->model;
        memory_rows.push_back(std::move(r));
    }
}

std::string make_temp_dir() {
    const char* base = std::getenv("TMPDIR");
    // TMPDIR is used when set and not empty, else /tmp.
    std::string templ = std::string(base && *base ? base : "/tmp") + "/rcbench.XXXXXX";
    // mkdtemp writes the name it chose over the X's, so it needs a writable, null-terminated copy.
    // An empty result tells the caller that it failed.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return {};
    return buf.data();
}


// Does the whole job and returns the exit status. Whatever can be refused early (options, missing
// tools, unreadable files) is dealt with before the temporary directory exists and before anything
// is timed.
int run(int argc, char** argv) {
    options o = parse(argc, argv);

    // Handled before the plan is made, so writing the samples needs no tool binaries.
    if (!o.write_sample.empty()) {
        std::error_code ec;
        // A failure here is not reported by itself: the first write_file into the directory then
        // fails and names the path.
        fs::create_directories(o.write_sample, ec);
        for (auto& s : default_samples()) {
            const std::string path = o.write_sample + "/" + s.name;
            if (!write_file(path, s.data)) {
                std::fprintf(stderr, "rcbench: cannot write %s\n", path.c_str());
                return 1;
            }
            std::printf("%s\n", path.c_str());
        }
        return 0;
    }

    const plan chosen = make_plan(coder_tools(), o.peers ? memory_peers() : std::span<const peer_codec>{},
                                  {o.bin_dir, o.only, o.peers, o.memory_only});
    const auto& list = chosen.list;
    // Stops only when tools were wanted and none was found. When some are there the run goes on,
    // and the missing ones are listed under the process table.
    if (chosen.tools_wanted > 0 && chosen.tools_found == 0) {
        std::fprintf(stderr,
                     "rcbench: no tool binaries in %s (build them, give --bin DIR, or measure in memory only: "
                     "--memory-only)\n",
                     o.bin_dir.c_str());
        return 1;
    }

    // Inputs it cannot read are told before anything is measured.
    std::vector<std::pair<std::string, bytes>> given;
    for (const auto& path : o.files) {
        auto data = read_file(path);
        if (!data) {
            std::fprintf(stderr, "rcbench: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
            return 1;
        }
        given.emplace_back(path, std::move(*data));
    }

    // Installed before the directory is made, so that no signal can end the process between the
    // two and leave the directory behind.
    install_stop_handlers();
    const std::string tmp = make_temp_dir();
    if (tmp.empty()) {
        std::fprintf(stderr, "rcbench: cannot make a temporary directory\n");
        return 1;
    }
    // Removed on every way out of here, an exception's included.
    struct cleanup {
        // Uses the error code form of remove_all, since this destructor also runs while an
        // exception is unwinding, when a second one would end the program.
        std::string dir;
        ~cleanup() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } cleaner{tmp};

    std::vector<input> inputs;
    std::string set_name;
    if (o.files.empty()) {
        for (auto& s : default_samples()) {
            // The sample is written to disk for the processes to open and kept in memory for the
            // other runs and the comparisons.
            input in{s.name, tmp + "/sample-" + s.name, std::move(s.data)};
            if (!write_file(in.path, in.data)) {
                std::fprintf(stderr, "rcbench: cannot write %s\n", in.path.c_str());
                return 1;
            }
            inputs.push_back(std::move(in));
        }
        set_name = "built-in sample";
    } else {
        // Only the last part of the path is shown in the tables, while the full path is kept for
        // the processes. The bytes are moved, so given is not to be used after this.
        for (auto& [path, data] : given) inputs.push_back({fs::path(path).filename().string(), path, std::move(data)});
        set_name = inputs.size() == 1 ? inputs[0].name : std::to_string(inputs.size()) + " files";
    }

    // The ideal and the tables of each method on each input, before any is
    // timed.
    std::vector<std::vector<std::pair<double, double>>> model_bits(inputs.size());
    // model_bits[i][k] belongs to input i and list entry k, so the order must stay that of the
    // list. Contenders without a coder get zeros, which keeps the indices in step.
    for (std::size_t i = 0; i < inputs.size(); ++i)
        for (const auto& c : list)
            model_bits[i].emplace_back(c.coder ? c.coder->ideal_bits(inputs[i].data) : 0.0,
                                       c.coder ? c.coder->side_bits(inputs[i].data) : 0.0);

    // Its clock starts here, so the second of silence before the first progress line does not
    // include reading the inputs or computing the ideals.
    progress prog{!o.quiet};
    // One contender run both ways on 1 MiB with 5 runs adds 4 * 1,048,576 * 5 = 20,971,520.
    for (const auto& in : inputs)
        for (const auto& c : list) prog.total += work(c, in.data.size()) * static_cast<std::uint64_t>(o.runs);

    // Round by round: every contender once per round, in the list's order
    // and then backwards on alternate rounds, so that a change of load
    // falls on all of them alike.
    std::vector<result> rows, memory_rows;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const input& in = inputs[i];
        // Fresh for each input, so a failure on one input does not keep the contender from running
        // on the next.
        std::vector<tally> tallies(list.size());
        // Marked before the first round, so that run_once passes over these entries. An input of
        // exactly max_input bytes is still run.
        for (std::size_t k = 0; k < list.size(); ++k)
            if (list[k].library && in.data.size() > list[k].library->max_input)
                tallies[k].not_run = "not run: its calls take at most " +
                                     std::to_string(list[k].library->max_input) + " bytes";
        for (int run = 0; run < o.runs; ++run)
            for (std::size_t j = 0; j < list.size(); ++j) {
                // With three entries, round 0 goes 0, 1, 2 and round 1 goes 2, 1, 0. The tally is
                // picked by k, so the results stay with their contender.
                const std::size_t k = run % 2 ? list.size() - 1 - j : j;
                run_once(list[k], in, tmp, run, o.runs, o.cpu_clock, prog, tallies[k]);
            }
        // Rows are added in the list's order, whichever way the last round went.
        for (std::size_t k = 0; k < list.size(); ++k)
            add_rows(list[k], in, tallies[k], model_bits[i][k].first, model_bits[i][k].second, rows, memory_rows);
    }
    prog.finish();

    std::uint64_t total_bytes = 0;
    for (const auto& in : inputs) total_bytes += in.data.size();
    std::printf("rcbench: %s, %zu input%s, %llu bytes; median of %d run%s per direction, %s time%s\n\n",
                set_name.c_str(), inputs.size(), inputs.size() == 1 ? "" : "s",
                static_cast<unsigned long long>(total_bytes), o.runs, o.runs == 1 ? "" : "s",
                o.cpu_clock ? "CPU" : "wall-clock", o.memory_only ? "; in memory only" : "");

    const std::string here = in_build_tree() ? self_dir() : std::string(".");
    const std::string csv = o.csv.empty() ? here + "/rcbench.csv" : o.csv;
    bool written = true;
    // A failed write is reported and remembered, but does not stop the run: the other outputs are
    // still tried and the exit status tells of it at the end.
    auto write = [&](bool (*writer)(const std::string&, const std::vector<result>&), const std::string& path,
                     const std::vector<result>& what, const char* label) {
        if (writer(path, what)) {
            std::printf("%s: %s\n", label, path.c_str());
        } else {
            std::fprintf(stderr, "rcbench: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
            written = false;
        }
    };

    // The processes.
    std::vector<result> shown = rows, summary = rows;
    if (!o.memory_only) {
        if (inputs.size() > 1) {
            summary = totals(rows, "all");
            shown.insert(shown.end(), summary.begin(), summary.end());
        }
        print_table(stdout, shown);
        std::printf(
            "\nideal: the model's code length for the tool's rescale policy, in bytes; overhead: compressed - "
            "ideal.\n"
            "MB/s: 10^6 uncompressed bytes per second of the whole process (%s), both directions; ±: half the "
            "range of the runs.\n"
            "in memory: the same coder through the library on the buffer, no process and no file (%s); "
            "process MB/s / in-memory MB/s = in-memory time / process time: near 1 when the tool's time is its "
            "coder and model, above 1 where the library's loops run slower than the tool's.\n",
            o.cpu_clock ? "CPU time" : "wall clock", o.cpu_clock ? "CPU time of the thread" : "wall clock");
        for (const auto& c : list)
            if (!c.coder && c.process())
                std::printf("peer %s decodes with %s.\n", c.label.c_str(), c.decode_label.c_str());
        if (!chosen.not_built.empty()) {
            std::string s;
            for (const auto& n : chosen.not_built) s += (s.empty() ? "" : ", ") + n;
            std::printf("tool not built, in memory only: %s\n", s.c_str());
        }
        std::printf("\n");
    }

    // Every method and peer library in memory.
    std::vector<result> memory_shown = memory_rows, memory_summary = memory_rows;
    if (inputs.size() > 1) {
        // Totals go into the copies; memory_rows keeps the measured rows alone, as the exit status
        // is judged from them.
        memory_summary = totals(memory_rows, "all");
        memory_shown.insert(memory_shown.end(), memory_summary.begin(), memory_summary.end());
    }
    if (o.peers)
        for (const auto& a : absent_memory_peers()) {
            // A placeholder row for a library that is not built in. It goes to the printed table
            // and the CSV, but not to the rows behind the chart or the exit status.
            result r;
            r.file = "-";
            r.tool = std::string(a.library);
            r.peer = true;
            r.not_run = std::string(a.why);
            memory_shown.push_back(std::move(r));
        }
    std::printf("In memory, one thread, %s:\n\n", o.cpu_clock ? "CPU time of the thread" : "wall clock");
    print_memory_table(stdout, memory_shown);
    std::printf(
        "\nin memory: each method through the library's run-time table on the buffer (rangekit::coders(): "
        "encode, then decode of its stream), each peer library by its own calls; MB/s of uncompressed bytes, "
        "both directions.\n"
        "ideal: the code length under the method's own model (a static model's quantised tables), the tables "
        "apart; tables: the bytes the stream spends on them (0 for an adaptive model); overhead: compressed - "
        "tables - ideal; over %%: overhead / ideal; ratio: bytes / compressed.\n");
    if (o.peers) {
        // The call text is a string_view, which need not end in a null, so it is printed with its
        // length.
        for (const auto& l : memory_peers())
            std::printf("peer %s: %.*s.\n", std::string(l.name).c_str(), static_cast<int>(l.call.size()),
                        l.call.data());
        for (const auto& n : peer_notes()) std::printf("%s.\n", n.c_str());
    }

    std::string memory_csv = o.memory_csv;
    if (memory_csv.empty()) {
        // The length is tested first, as size() - 4 would wrap round for a shorter name.
        // "out/x.csv" gives "out/x-memory.csv", and "x.dat" gives "x.dat-memory.csv".
        const bool dot_csv = csv.size() >= 4 && csv.compare(csv.size() - 4, 4, ".csv") == 0;
        memory_csv = (dot_csv ? csv.substr(0, csv.size() - 4) : csv) + "-memory.csv";
    }
    if (!o.memory_only) write(write_csv, csv, shown, "CSV");
    write(write_memory_csv, memory_csv, memory_shown, "CSV (in memory)");
    if (!o.no_chart) {
        // The processes' overhead against their speed; under --memory-only,
        // the in-memory table's, its speeds in place of the processes'.
        std::vector<result> charted = summary;
        std::string title = "rangekit: overhead against speed, " + set_name;
        if (o.memory_only) {
            charted.clear();
            // Each row is a copy, so putting the in-memory speeds in place of the process ones
            // leaves memory_summary as it was.
            for (auto r : memory_summary) {
                r.encode = r.memory_encode;
                r.decode = r.memory_decode;
                charted.push_back(std::move(r));
            }
            title += ", in memory";
        }
        const std::string png = o.chart.empty() ? here + "/rcbench.png" : o.chart;
        const std::string gnuplot = find_on_path("gnuplot");
        // A missing gnuplot is only mentioned and leaves the exit status alone; a chart that was
        // tried and failed sets it to 4.
        if (gnuplot.empty())
            std::printf("chart: not drawn, gnuplot is not on PATH\n");
        else if (draw_chart(gnuplot, png, charted, title, tmp))
            std::printf("chart: %s\n", png.c_str());
        else {
            std::fprintf(stderr, "rcbench: cannot draw or write %s\n", png.c_str());
            written = false;
        }
    }

    // Catches a signal that came after the last timed run, while the tables or the chart were
    // being made, so the process still ends by it.
    check_stop();
    auto ok = [](const result& r) { return r.round_trip || !r.not_run.empty(); };
    const bool all_ok = std::all_of(rows.begin(), rows.end(), ok) && std::all_of(memory_rows.begin(), memory_rows.end(), ok);
    // Buffered output may fail only when flushed, on a full disk for example; tables that did not
    // get out count as results not written.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) written = false;
    // An inexact round trip outranks an unwritten file, so 3 is returned when both happened.
    return !all_ok ? 3 : !written ? 4 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The exceptions have to be caught here: without a handler the stack might not be unwound, and
    // the temporary directory would stay.
    try {
        return run(argc, argv);
    } catch (const stopped& s) {
        // The temporary directory is gone; end as the signal would have.
        std::signal(s.sig, SIG_DFL);
        // Raised with the default action restored, so the parent process sees a death by signal
        // and not a plain exit.
        std::raise(s.sig);
        // Reached only if the signal did not end the process, when it is blocked for instance. It
        // gives the status a shell would show: 130 for SIGINT, which is 2.
        return 128 + s.sig;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "rcbench: %s\n", e.what());
        return 1;
    }
}
