// rcbench: the coders side by side. For each input and each tool it runs the
// real tool binaries as whole processes (encode and decode, several runs),
// times the same coder in memory through the library in the same runs,
// checks the round trips, and sets the compressed size against the ideal
// code length of the tools' model; general-purpose compressors on PATH are
// put beside them as peers. Prints a table, writes CSV and draws a chart.
//
//   rcbench [options] [FILE...]      no FILE: the built-in generated sample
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

#include "bench/memory.hpp"
#include "bench/process.hpp"
#include "bench/report.hpp"
#include "bench/sample.hpp"
#include "bench/tools.hpp"

#ifndef RANGEKIT_VERSION
#error "RANGEKIT_VERSION: build rcbench with CMake (target rangekit_version)"
#endif
#ifndef RANGEKIT_TOOL_DIR
#define RANGEKIT_TOOL_DIR "."
#endif
#ifndef RANGEKIT_BENCH_BUILD_DIR
#define RANGEKIT_BENCH_BUILD_DIR ""
#endif

namespace fs = std::filesystem;
using namespace rkbench;

namespace {

const char* const USAGE =
    "usage: rcbench [options] [FILE...]\n"
    "Encodes and decodes each FILE (default: a generated sample of text, binary,\n"
    "skewed and run-length data, 1 MiB each) with every tool built, as a process and\n"
    "in memory through the library, and with the peers found on PATH; checks each\n"
    "round trip; compares each coder's output with the ideal code length of the model.\n"
    "\n"
    "  --bin DIR         directory of the tool binaries (default: this build's, or\n"
    "                    the directory rcbench is installed in)\n"
    "  --runs N          timed runs per direction, as processes and in memory; the\n"
    "                    median is reported (default 5)\n"
    "  --clock wall|cpu  time each run by the wall clock (default) or by the CPU time\n"
    "                    of the process (in memory: of rcbench's thread), steadier on\n"
    "                    a busy machine\n"
    "  --tools A,B,...   only these coder tools\n"
    "  --no-peers        leave out pigz/gzip and zstd\n"
    "  --csv FILE        where to write the CSV (default: rcbench.csv, beside rcbench\n"
    "                    in its build tree, else in the current directory)\n"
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

// The parsed command line. An empty only stands for every coder tool, empty files for the
// generated sample, and an empty csv or chart for a default path that run picks when it writes the
// results.
struct options {
    std::string bin_dir;
    int runs = 5;
    bool cpu_clock = false;
    std::vector<std::string> only;
    bool peers = true;
    std::string csv, chart;
    bool no_chart = false;
    bool quiet = false;
    std::string write_sample;
    std::vector<std::string> files;
};

// A bad option: what is wrong and where the options are, not all of them.
[[noreturn]] void usage_error(const std::string& why) {
    std::fprintf(stderr, "rcbench: %s\nusage: rcbench [options] [FILE...]\nTry 'rcbench --help' for more.\n",
                 why.c_str());
    std::exit(2);
}

// Run from the build tree it was built in, rather than installed.
bool in_build_tree() {
    std::error_code ec;
    // An unset build directory fails the first test. With an error code, equivalent gives false
    // instead of throwing when a directory is not there.
    return *RANGEKIT_BENCH_BUILD_DIR && fs::equivalent(self_dir(), RANGEKIT_BENCH_BUILD_DIR, ec);
}

// Reads the arguments from left to right. A repeated option overrides its earlier value, except
// --tools, whose lists add up. --help and --version exit on the spot, before later arguments are
// looked at.
options parse(int argc, char** argv) {
    options o;
    o.bin_dir = in_build_tree() ? RANGEKIT_TOOL_DIR : self_dir();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument whatever it looks like and moves i past it, so "--csv --quiet"
        // names a file called --quiet and does not silence the progress.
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
            // atoi gives 0 for a word, so "--runs many" is refused by the same test as "--runs 0".
            o.runs = std::atoi(value().c_str());
            if (o.runs < 1) usage_error("--runs must be at least 1");
        } else if (a == "--clock") {
            const std::string c = value();
            if (c != "wall" && c != "cpu") usage_error("--clock takes wall or cpu");
            o.cpu_clock = c == "cpu";
        } else if (a == "--tools") {
            std::string list = value();
            // Splits at commas and drops empty names. For "a,,b": s=0, e=1 gives "a"; s=2, e=2
            // gives nothing; s=3, e=4 gives "b"; then s=5 is past the size of 4 and ends the loop.
            for (std::size_t s = 0; s <= list.size();) {
                std::size_t e = list.find(',', s);
                if (e == std::string::npos) e = list.size();
                if (e > s) o.only.push_back(list.substr(s, e - s));
                s = e + 1;
            }
        } else if (a == "--no-peers") {
            o.peers = false;
        } else if (a == "--csv") {
            o.csv = value();
        } else if (a == "--chart") {
            o.chart = value();
        } else if (a == "--no-chart") {
            o.no_chart = true;
        } else if (a == "--write-sample") {
            o.write_sample = value();
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a.size() > 1 && a[0] == '-') {
            usage_error("unknown option " + a);
        } else {
            // A lone "-" comes here too and is taken as a file of that name, not as standard
            // input.
            o.files.push_back(a);
        }
    }
    // Names are checked against the table of tools, not against what is built: a known tool
    // without a binary passes here and is put in the skipped list by contenders.
    for (const auto& name : o.only) {
        bool known = false;
        for (const auto& t : coder_tools()) known = known || name == t.name;
        if (!known) usage_error("no coder tool named " + name);
    }
    return o;
}

// One program under test: a coder tool (codes file to file) or a peer (writes
// to stdout).
struct contender {
    std::string label, decode_label;
    const coder_tool* coder = nullptr;  // null for peers
    // The program's path comes first. For a coder tool, measure adds the input path and then the
    // output path after the "e" or "d".
    std::vector<std::string> encode, decode;  // peers: the input path is appended
    // The rangekit command with this coder, its .rk file against the tool's
    // bare stream: -o OUTPUT INPUT are appended.
    bool command = false;
};

// Lists the rows in the order they are run and shown: coder tools, the rangekit command, peers. A
// wanted tool without an executable goes to skipped instead. The command's rows are built from the
// tool rows already listed, so a coder whose own tool is absent gets no command row either.
std::vector<contender> contenders(const options& o, std::vector<std::string>& skipped) {
    std::vector<contender> list;
    for (const auto& t : coder_tools()) {
        const std::string name(t.name);
        if (!o.only.empty() && std::find(o.only.begin(), o.only.end(), name) == o.only.end()) continue;
        const std::string bin = o.bin_dir + "/" + name;
        if (!is_executable(bin)) {
            skipped.push_back(name);
            continue;
        }
        list.push_back({name, name, &t, {bin, "e"}, {bin, "d"}});
    }
    // The command, a row per coder beside the tools, with its default threads.
    if (const std::string rk = o.bin_dir + "/rangekit"; is_executable(rk)) {
        // The count is fixed before the loop, because the loop appends to the list it walks;
        // without it the new rows would be walked as well.
        const std::size_t tools = list.size();
        for (std::size_t i = 0; i < tools; ++i) {
            const std::string name(list[i].coder->name);
            list.push_back({"rangekit " + name, "rangekit " + name, list[i].coder,
                            {rk, "--coder", name, "-qf", "-o"}, {rk, "-dqf", "-o"}, true});
        }
    }
    if (o.peers) {
        // gzip is looked for only when pigz is not found, so at most one of the two is listed.
        if (auto pigz = find_on_path("pigz"); !pigz.empty())
            list.push_back({"pigz -H -p 1", "pigz -d -p 1", nullptr, {pigz, "-H", "-p", "1", "-c"},
                            {pigz, "-d", "-p", "1", "-c"}});
        else if (auto gzip = find_on_path("gzip"); !gzip.empty())
            list.push_back({"gzip", "gzip -d", nullptr, {gzip, "-c"}, {gzip, "-d", "-c"}});
        if (auto zstd = find_on_path("zstd"); !zstd.empty())
            list.push_back({"zstd -1 -T1", "zstd -d", nullptr, {zstd, "-1", "-T1", "-q", "-c"},
                            {zstd, "-d", "-q", "-c"}});
    }
    return list;
}

// The child processes open path, while data is what their output is compared with and what the
// in-memory runs code. The two must hold the same bytes, so a file must not change while it is
// being measured.
struct input {
    std::string name, path;
    bytes data;
};

// The whole of a file; nullopt (errno telling why) when it cannot be read,
// a directory say.
std::optional<bytes> read_file(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::nullopt;
    bytes b;
    char buf[1 << 16];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
    // fread returns 0 both at the end and on an error, and only ferror tells them apart. errno is
    // kept aside because fclose may change it before the caller reads it.
    const bool failed = std::ferror(f) != 0;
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
    bool enabled;
    bool tty = isatty(2) != 0;
    std::uint64_t total = 0, done = 0;
    // last is initialised from start, so start has to be declared before it.
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now(), last = start;
    bool shown = false;

    // Called before a piece of work, with done still at what was finished earlier: done 2 of total
    // 8 shows 25%.
    void step(const std::string& what) {
        if (!enabled) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - start < std::chrono::seconds(1)) return;
        // The gap between lines applies only after a first one was shown, so that first line
        // appears at the first step after the opening second.
        if (now - last < (tty ? std::chrono::milliseconds(100) : std::chrono::milliseconds(3000)) && shown) return;
        last = now;
        shown = true;
        const double pct = total ? 100.0 * static_cast<double>(done) / static_cast<double>(total) : 0;
        // On a terminal the carriage return goes back to the start of the line, and the escape
        // sequence clears what a longer earlier text left behind.
        std::fprintf(stderr, tty ? "\rrcbench: %3.0f%%  %s\033[K" : "rcbench: %3.0f%%  %s\n", pct, what.c_str());
        std::fflush(stderr);
    }
    void finish() {
        if (enabled && shown && tty) std::fprintf(stderr, "\r\033[K");
    }
};

// A signal that ends the run: measuring stops, the temporary directory is
// removed on the way out, and the process ends by the same signal.
volatile std::sig_atomic_t stop_signal = 0;
// Only stores the number, which is about all a handler may do; the work of stopping is left to
// check_stop.
extern "C" void on_stop_signal(int sig) { stop_signal = sig; }

// Thrown by check_stop and caught in main. By the time the catch block runs, the locals of run are
// destroyed, the one that removes the temporary directory among them.
struct stopped {
    int sig;
};

void install_stop_handlers() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        // A signal that was already ignored at the start, as SIGHUP is under nohup, stays ignored.
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        // The flags stay zero, without SA_RESTART, so a signal interrupts the wait in run_process.
        // That wait is then resumed, so the run stops at the first check_stop after the child has
        // ended.
        struct sigaction sa {};
        sa.sa_handler = &on_stop_signal;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
}

// Turns the stored signal into an exception at a point where unwinding is possible, which it is
// not inside a handler. measure calls it before each process it starts, and run once more at the
// end.
void check_stop() {
    if (stop_signal) throw stopped{stop_signal};
}

// Bytes coded in all the runs of one contender on one input, for the
// progress line: both directions as processes and, for a coder, in memory.
std::uint64_t work(const contender& c, std::uint64_t n, int runs) {
    // Four passes over the input per run for a coder tool, two for a peer or the command: 5 runs
    // on 1,000,000 bytes count 20,000,000 or 10,000,000. The factors must match what measure adds
    // to prog.done, or the percentage drifts.
    return (c.coder && !c.command ? 4u : 2u) * static_cast<std::uint64_t>(runs) * n;
}

// Takes argv by value, so the contender's own list stays as it was for the next run.
std::vector<std::string> with_args(std::vector<std::string> argv, std::initializer_list<std::string> more) {
    argv.insert(argv.end(), more);
    return argv;
}

// Makes one row. Each run encodes, compares the size with the run before, decodes and compares the
// bytes; for a coder tool it then repeats both directions in memory. The first run with a failure
// is the last one, and the speeds gathered up to then are still summarised in the row.
result measure(const contender& c, const input& in, const std::string& tmp, int runs, bool cpu_clock, progress& prog) {
    result r;
    r.file = in.name;
    r.tool = c.label;
    r.decoder = c.coder ? std::string() : c.decode_label;
    r.peer = c.coder == nullptr;
    r.input_bytes = in.data.size();
    // Peers do not code under this model, so their field keeps its default.
    if (c.coder) r.ideal_bits = c.coder->ideal_bits(in.data);
    const std::string packed = tmp + "/packed", back = tmp + "/back";
    std::vector<double> enc, dec, mem_enc, mem_dec;
    // Worked out in advance, so that a contender that fails early still leaves the progress where
    // the total expects it.
    const std::uint64_t done_after = prog.done + work(c, in.data.size(), runs);
    const double mb = static_cast<double>(in.data.size()) / 1e6;
    std::optional<std::uint64_t> size;
    for (int run = 0; run < runs && r.failure.empty(); ++run) {
        const std::string step = in.name + "  " + c.label + "  run " + std::to_string(run + 1) + "/" +
                                 std::to_string(runs);
        prog.step(step + " encode");
        check_stop();
        // Three calling forms: the command takes the output path right after its -o and then the
        // input, a coder tool takes input and then output, and a peer writes to stdout, which
        // run_process sends to the file.
        run_result e = c.command ? run_process(with_args(c.encode, {packed, in.path}))
                       : c.coder ? run_process({c.encode[0], c.encode[1], in.path, packed})
                               : [&] {
                                     auto argv = c.encode;
                                     argv.push_back(in.path);
                                     return run_process(argv, packed);
                                 }();
        prog.done += in.data.size();
        if (e.exit_code != 0) {
            r.failure = "encode exit " + std::to_string(e.exit_code);
            break;
        }
        // A run too short for the clock to see is left out, as it would divide by zero. Otherwise
        // 4,000,000 bytes in 0.5 s give 4 / 0.5 = 8 MB/s.
        if (const double t = cpu_clock ? e.cpu_seconds : e.seconds; t > 0) enc.push_back(mb / t);
        std::error_code ec;
        const std::uint64_t n = fs::file_size(packed, ec);
        // The first run has no earlier size to compare with. A difference does not leave the loop
        // at once: this run's decode still goes ahead, and the loop condition then ends the runs.
        if (size && *size != n) r.failure = "compressed size differs between runs";
        size = n;

        prog.step(step + " decode");
        check_stop();
        run_result d = c.command ? run_process(with_args(c.decode, {back, packed}))
                       : c.coder ? run_process({c.decode[0], c.decode[1], packed, back})
                               : [&] {
                                     auto argv = c.decode;
                                     argv.push_back(packed);
                                     return run_process(argv, back);
                                 }();
        prog.done += in.data.size();
        if (d.exit_code != 0) {
            r.failure = "decode exit " + std::to_string(d.exit_code);
            break;
        }
        if (const double t = cpu_clock ? d.cpu_seconds : d.seconds; t > 0) dec.push_back(mb / t);
        auto got = read_file(back);
        // An exit code of 0 is not enough: the output must be readable and equal to the input byte
        // for byte.
        if (!got || *got != in.data) r.failure = "decoded output differs from the input";
        // continue goes back to the loop condition, so a failure found above ends the runs here,
        // while peers and the command go on to their next run.
        if (!c.coder || c.command || !r.failure.empty()) continue;

        // The same coder in memory, in the same run, under the same load.
        prog.step(step + " in memory");
        const memory_run m = run_in_memory(*c.coder, in.data, cpu_clock);
        prog.done += 2 * in.data.size();
        if (m.encode_seconds > 0) mem_enc.push_back(mb / m.encode_seconds);
        if (m.decode_seconds > 0) mem_dec.push_back(mb / m.decode_seconds);
        // The round trip is checked in every run, but the stream is compared with the tool's file,
        // which is still in packed, in the first run only.
        if (!m.round_trip)
            r.failure = "in-memory decode differs from the input";
        else if (run == 0 && read_file(packed) != m.stream)
            r.failure = "in-memory stream differs from the tool's";
    }
    // Assigned rather than added, since a break above leaves part of the work uncounted.
    prog.done = done_after;
    // Without a first successful encode there is no size, and the row shows 0.
    r.output_bytes = size.value_or(0);
    r.round_trip = r.failure.empty();
    // For an empty input mb is 0 and every speed would come out as 0, so the figures keep their
    // defaults instead.
    if (!in.data.empty()) {
        r.encode = summarise(enc);
        r.decode = summarise(dec);
        r.memory_encode = summarise(mem_enc);
        r.memory_decode = summarise(mem_dec);
    }
    // All contenders share these two paths. Removing the files keeps one contender's output from
    // being taken for that of the next; an error, such as a file that was never written, is
    // ignored.
    std::error_code ec;
    fs::remove(packed, ec);
    fs::remove(back, ec);
    return r;
}

// Returns the new directory's path, or an empty string when it cannot be made. A TMPDIR that is
// set but empty counts as unset.
std::string make_temp_dir() {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/rcbench.XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable buffer with its own
    // terminating null.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return {};
    return buf.data();
}


// Goes from the options to the exit status. Contenders and given files are checked before the
// temporary directory exists, so those early returns have nothing to remove; everything after it
// relies on the cleanup object.
int run(int argc, char** argv) {
    options o = parse(argc, argv);

    if (!o.write_sample.empty()) {
        std::error_code ec;
        // An error is not looked at here, because a directory that could not be made shows up as a
        // failed write just below.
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

    std::vector<std::string> skipped;
    const auto list = contenders(o, skipped);
    // Peers alone are not enough to go on: at least one row must have a coder.
    if (std::none_of(list.begin(), list.end(), [](const contender& c) { return c.coder != nullptr; })) {
        std::fprintf(stderr, "rcbench: no tool binaries in %s (build them, or give --bin DIR)\n", o.bin_dir.c_str());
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

    // Installed before the directory is made: from here on a signal only sets the flag, and the
    // directory is removed by normal unwinding.
    install_stop_handlers();
    const std::string tmp = make_temp_dir();
    if (tmp.empty()) {
        std::fprintf(stderr, "rcbench: cannot make a temporary directory\n");
        return 1;
    }
    // Removed on every way out of here, an exception's included.
    struct cleanup {
        std::string dir;
        ~cleanup() {
            std::error_code ec;
            // The form with an error code keeps file system errors from throwing out of a
            // destructor that may itself be running because of an exception.
            fs::remove_all(dir, ec);
        }
    } cleaner{tmp};

    std::vector<input> inputs;
    std::string set_name;
    if (o.files.empty()) {
        for (auto& s : default_samples()) {
            // The samples exist only in memory until now, but the child processes need a path to
            // open.
            input in{s.name, tmp + "/sample-" + s.name, std::move(s.data)};
            if (!write_file(in.path, in.data)) {
                std::fprintf(stderr, "rcbench: cannot write %s\n", in.path.c_str());
                return 1;
            }
            inputs.push_back(std::move(in));
        }
        set_name = "built-in sample";
    } else {
        // Given files are used where they are, not copied; only the last part of the path names
        // the row.
        for (auto& [path, data] : given) inputs.push_back({fs::path(path).filename().string(), path, std::move(data)});
        set_name = inputs.size() == 1 ? inputs[0].name : std::to_string(inputs.size()) + " files";
    }

    // Its clock starts here, and the whole total is summed before the first step, so the
    // percentage never has to be rescaled.
    progress prog{!o.quiet};
    for (const auto& in : inputs)
        for (const auto& c : list) prog.total += work(c, in.data.size(), o.runs);

    std::vector<result> rows;
    for (const auto& in : inputs) {
        for (const auto& c : list) rows.push_back(measure(c, in, tmp, o.runs, o.cpu_clock, prog));
    }
    prog.finish();

    // The table and the CSV take shown: every row, with the totals after them when there are
    // several inputs. The chart takes summary: the totals alone, or the plain rows of a single
    // input.
    std::vector<result> shown = rows;
    std::vector<result> summary = rows;
    if (inputs.size() > 1) {
        summary = totals(rows, "all");
        shown.insert(shown.end(), summary.begin(), summary.end());
    }

    std::uint64_t total_bytes = 0;
    for (const auto& in : inputs) total_bytes += in.data.size();
    std::printf("rcbench: %s, %zu input%s, %llu bytes; median of %d run%s per direction, %s time\n\n",
                set_name.c_str(), inputs.size(), inputs.size() == 1 ? "" : "s",
                static_cast<unsigned long long>(total_bytes), o.runs, o.runs == 1 ? "" : "s",
                o.cpu_clock ? "CPU" : "wall-clock");
    print_table(stdout, shown);
    std::printf(
        "\nideal: the model's code length for the tool's rescale policy, in bytes; overhead: compressed - ideal.\n"
        "MB/s: 10^6 uncompressed bytes per second of the whole process (%s), both directions; ±: half the range "
        "of the runs.\n"
        "in memory: the same coder through the library on the buffer, no process and no file (%s); "
        "process MB/s / in-memory MB/s = in-memory time / process time: near 1 when the tool's time is its coder "
        "and model, above 1 where the library's loops run slower than the tool's.\n",
        o.cpu_clock ? "CPU time" : "wall clock", o.cpu_clock ? "CPU time of the thread" : "wall clock");
    for (const auto& c : list)
        if (!c.coder) std::printf("peer %s decodes with %s.\n", c.label.c_str(), c.decode_label.c_str());
    if (!skipped.empty()) {
        std::string s;
        for (const auto& n : skipped) s += (s.empty() ? "" : ", ") + n;
        std::printf("not built, skipped: %s\n", s.c_str());
    }

    const std::string here = in_build_tree() ? self_dir() : std::string(".");
    const std::string csv = o.csv.empty() ? here + "/rcbench.csv" : o.csv;
    bool written = true;
    // A failed write is only noted, so that the chart is still tried and the status can report it
    // at the end.
    if (write_csv(csv, shown)) {
        std::printf("CSV: %s\n", csv.c_str());
    } else {
        std::fprintf(stderr, "rcbench: cannot write %s: %s\n", csv.c_str(), std::strerror(errno));
        written = false;
    }
    if (!o.no_chart) {
        const std::string png = o.chart.empty() ? here + "/rcbench.png" : o.chart;
        // A missing gnuplot is reported but leaves written as it is, so it does not change the
        // exit status.
        const std::string gnuplot = find_on_path("gnuplot");
        if (gnuplot.empty())
            std::printf("chart: not drawn, gnuplot is not on PATH\n");
        else if (draw_chart(gnuplot, png, summary, "rangekit: overhead against speed, " + set_name, tmp))
            std::printf("chart: %s\n", png.c_str());
        else {
            std::fprintf(stderr, "rcbench: cannot draw or write %s\n", png.c_str());
            written = false;
        }
    }

    // Catches a signal that came after the last check in measure, so that the process still ends
    // by it and not with an ordinary status.
    check_stop();
    const bool all_ok = std::all_of(rows.begin(), rows.end(), [](const result& r) { return r.round_trip; });
    // Printed text may still sit in the buffer, so it is flushed before the error flag is read; a
    // full disk behind stdout then counts as results not written.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) written = false;
    // An inexact round trip outranks an unwritten result: when both happen, the status is 3.
    return !all_ok ? 3 : !written ? 4 : 0;
}

}  // namespace

// Catching here also makes sure of the cleanup: with an exception that nobody catches, the
// destructors in run might not be run at all.
int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const stopped& s) {
        // The temporary directory is gone; end as the signal would have.
        std::signal(s.sig, SIG_DFL);
        // With the default action back in place this normally ends the process, and the parent
        // sees a death by signal. The return below is the fallback, 130 for SIGINT, which is 2.
        std::raise(s.sig);
        return 128 + s.sig;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "rcbench: %s\n", e.what());
        return 1;
    }
}
