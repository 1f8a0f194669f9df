// rangekit: the everyday command over the library's .rk format, with the
// habits of zstd and xz. This file is the file loop: names, checks, the
// outputs and what becomes of the inputs; codec.cpp does the coding.
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <rangekit/file.hpp>
#include <rangekit/rangekit.hpp>

#include "cli/codec.hpp"
#include "cli/defaults.hpp"
#include "cli/message.hpp"
#include "cli/options.hpp"
#include "cli/progress.hpp"
#include "io/output_file.hpp"

#ifndef RANGEKIT_VERSION
#error "RANGEKIT_VERSION is the version of CMake's project()"
#endif

namespace rkcli {
namespace {

constexpr std::string_view suffix = ".rk";
// Serves as the stdio buffer size of each input and as the size of the one output buffer that
// out_buffer() hands out.
constexpr std::size_t io_buffer_size = 1 << 20;

bool ends_with_suffix(std::string_view name) {
    // A name that is only the suffix (".rk", "dir/.rk") has no base name to restore.
    if (name.size() <= suffix.size() || name.substr(name.size() - suffix.size()) != suffix) return false;
    // The size test above leaves at least one character before the suffix, so this index can't
    // wrap below zero. For "dir/.rk" it finds '/', and the name counts as having no suffix to
    // strip.
    const char before = name[name.size() - suffix.size() - 1];
    return before != '/';
}

// Every core this process may run on (taskset and cgroups' cpusets narrow it).
unsigned usable_cores() {
    cpu_set_t set;
    // The call fails where the kernel's CPU mask is larger than cpu_set_t; the count then comes
    // from the standard library.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    const unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency() may return 0 when it can't tell, and the coding needs at least one
    // thread.
    return n ? n : 1;
}

// part as a percentage of whole, so 250 of 1000 gives "25.0%". An empty whole gives "-" instead of
// a division by zero.
std::string ratio_text(std::uint64_t part, std::uint64_t whole) {
    if (whole == 0) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f%%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return buf;
}

// A size as -B takes it: 131072 as "128K".
std::string block_text(std::uint64_t n) {
    if (n >= (1u << 20) && n % (1u << 20) == 0) return std::to_string(n >> 20) + "M";
    if (n >= (1u << 10) && n % (1u << 10) == 0) return std::to_string(n >> 10) + "K";
    return std::to_string(n);
}

// --list-coders: a row per method, in the registry's order, then the
// default. The first word of every row but the heading and the last line is
// a method's name (the bash completion reads them so). The columns of the
// adaptive model's traits say "-" for the static methods, which have no
// counters to halve; their block is the run of bytes each table covers.
void print_coders() {
    struct row {
        std::string cells[10];
    };
    std::vector<row> rows;
    rows.push_back({{"method", "id", "model", "family", "tool", "block", "halves above", "counters grow for",
                     "halves early", "refuses foreign streams"}});
    for (const auto& c : rangekit::coders()) {
        const bool adaptive = c.block_size == 0;
        std::string grows = "-";
        if (adaptive && c.rescales) grows = "- (halves in use)";
        else if (adaptive && c.length_limit != rangekit::no_limit) grows = std::to_string(c.length_limit) + " bytes";
        rows.push_back({{std::string(c.name), std::to_string(c.id), std::string(c.model), std::string(c.family),
                         c.tool ? "yes" : "no", adaptive ? "-" : block_text(c.block_size),
                         adaptive ? std::to_string(c.rescale_threshold) : "-", grows,
                         adaptive ? (c.halves_early ? "yes" : "no") : "-",
                         c.may_refuse ? "yes" : "no (any bytes decode)"}});
    }
    std::size_t width[10] = {};
    for (const auto& r : rows)
        for (std::size_t i = 0; i < 10; ++i) width[i] = std::max(width[i], r.cells[i].size());
    for (const auto& r : rows) {
        std::string line;
        for (std::size_t i = 0; i < 10; ++i) {
            // The id right-aligned, the rest left; two spaces between.
            const std::string& cell = r.cells[i];
            const std::string pad(width[i] - cell.size(), ' ');
            if (i > 0) line += "  ";
            line += i == 1 ? pad + cell : i == 9 ? cell : cell + pad;
        }
        std::printf("%s\n", line.c_str());
    }
    std::printf("default: %s\n", default_coder);
}

class file_loop {
public:
    // The options are held by reference and must outlive the loop. Zero threads means every usable
    // core; a zero block size is passed on as it is and means the format's default.
    explicit file_loop(const options& o) : o_(o) {
        how_.threads = o.threads == 0 ? usable_cores() : o.threads;
        how_.block_size = o.block_size;
        how_.coder = rangekit::find_coder(o.coder.empty() ? default_coder : o.coder);
    }

    int run() {
        std::vector<std::string> files = o_.files;
        if (files.empty()) files.push_back("-");
        bool all_ok = true;
        // one(f) stands on the left of && so that it runs even after an earlier file has failed.
        for (const auto& f : files) all_ok = one(f) && all_ok;
        if (o_.op == operation::list && listed_ > 1) list_totals();
        // stdout is buffered, so a full disk may show only at this flush. An error one() has
        // already reported isn't printed twice, but the status is still 1.
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            if (!stdout_failed_) file_error("(stdout)", std::string("write error: ") + std::strerror(errno));
            all_ok = false;
        }
        return all_ok ? 0 : 1;
    }

private:
    // -c sends everything to stdout; without it, "-" goes there only when -o names no output.
    bool writes_stdout(std::string_view f) const { return o_.to_stdout || (f == "-" && o_.output.empty()); }

    // Returns true when the file is done, false after a message has been printed. The checks by
    // name come before the opening, so a refused named pipe can't block in fopen, and a refused
    // output is never touched.
    bool one(const std::string& f) {
        const bool from_stdin = f == "-";
        const std::string name = display_name(f);
        const bool compressing = o_.op == operation::compress;
        const bool writing = compressing || o_.op == operation::decompress;

        // The input.
        struct stat in_st {};
        if (!from_stdin) {
            if (stat(f.c_str(), &in_st) != 0) return fail(name, std::strerror(errno));
            if (S_ISDIR(in_st.st_mode)) return fail(name, "is a directory; skipped");
            // As zstd and xz: a device or a pipe is not made into a file
            // named after it (rangekit /dev/sda would fill /dev), unless asked.
            if (writing && !S_ISREG(in_st.st_mode) && !o_.force && o_.output.empty() && !writes_stdout(f))
                return fail(name, "is not a regular file; skipped (-f, -c or -o reads it)");
            if (compressing && !o_.force && ends_with_suffix(f))
                return fail(name, "already has the .rk suffix; skipped (-f compresses it again)");
        } else if (!compressing && isatty(0) && !o_.force) {
            return fail(name, "compressed data is not read from a terminal (-f forces it)");
        }

        // The output.
        const bool to_stdout = writing && writes_stdout(f);
        // Stays empty when listing, testing or writing to stdout.
        std::string out_path;
        if (writing && !to_stdout) {
            if (!o_.output.empty())
                out_path = o_.output;
            else if (compressing)
                out_path = f + std::string(suffix);
            else if (ends_with_suffix(f))
                out_path = f.substr(0, f.size() - suffix.size());
            else
                return fail(name, "has no .rk suffix; not decompressed (-o or -c names the output)");
            struct stat out_st {};
            // Only an existing regular file is protected: a device or pipe named by -o passes, and
            // any other trouble with the path is left for the opening to report.
            if (!o_.force && stat(out_path.c_str(), &out_st) == 0 && S_ISREG(out_st.st_mode))
                return fail(out_path, "already exists; not replaced (-f replaces it)");
        }
        if (to_stdout && compressing && isatty(1) && !o_.force)
            return fail(name, "compressed data is not written to a terminal (-f forces it, -o names a file)");
        // Refused before the input is opened, since coding another file into a broken stdout would
        // be wasted work.
        if (to_stdout && stdout_failed_) return fail("(stdout)", "write error earlier; not written");

        std::FILE* in = from_stdin ? stdin : std::fopen(f.c_str(), "rb");
        if (!in) return fail(name, std::strerror(errno));
        // setvbuf must come before the first read from the stream.
        std::setvbuf(in, nullptr, _IOFBF, io_buffer_size);
        // Closes the input on every return below, but leaves stdin open, as the loop didn't open
        // it.
        struct closer {
            std::FILE* f;
            bool own;
            ~closer() {
                if (own) std::fclose(f);
            }
        } close_in{in, !from_stdin};
        // The name may have come to mean another file since stat(), so the size and mode are taken
        // again from the stream that is really read.
        if (!from_stdin && fstat(fileno(in), &in_st) != 0) return fail(name, std::strerror(errno));
        // Redirected stdin may be a regular file with a known size. If the call fails, in_st stays
        // zeroed, which counts as not regular.
        if (from_stdin) fstat(0, &in_st);
        const std::uint64_t total = S_ISREG(in_st.st_mode) ? static_cast<std::uint64_t>(in_st.st_size) : 0;
        progress shown(o_.progress && quiet_level == 0 && isatty(2), name, total);

        if (o_.op == operation::list) return list_one(in, name);

        rk::output_file out;
        // Stays null when testing, which decompress() takes as the order to check without writing.
        std::FILE* out_stream = nullptr;
        bool to_file = false;
        if (writing && !to_stdout) {
            if (!out.open(out_path.c_str(), in, out_buffer(), io_buffer_size))
                return fail(out_path, errno == EEXIST ? std::string("is the input file itself; not written")
                                                      : std::strerror(errno));
            out_stream = out.stream();
            // A regular file of ours to finish; not /dev/null, a pipe or a
            // device named by -o, whose mode is not ours to change and
            // which is no place to keep the data of a removed input.
            to_file = out.what() == rk::output_file::kind::replaced || out.what() == rk::output_file::kind::in_place;
        } else if (to_stdout) {
            out_stream = stdout;
        }

        const auto start = std::chrono::steady_clock::now();
        // No more workers than a regular input has frames: a thread per
        // core started and joined for each of many small files costs more
        // than coding them (the file is the same for any count).
        coding how = how_;
        if (S_ISREG(in_st.st_mode)) {
            const std::uint64_t block = how.block_size ? how.block_size : rangekit::default_block_size;
            // Compressing, this is the size over the block size, rounded up: 2.5 MiB in 1 MiB
            // blocks is 3 frames. Decompressing, it is an upper bound that counts only each
            // frame's head and check. The comparison keeps the unsigned subtraction from wrapping
            // on a file shorter than its header and end.
            const std::uint64_t frames =
                compressing ? (total + block - 1) / block
                            : (total > rangekit::file_header_size + rangekit::file_end_size
                                   ? (total - rangekit::file_header_size - rangekit::file_end_size) /
                                         (rangekit::frame_head_size + rangekit::frame_check_size)
                                   : 0);
            // An empty input gives 0 frames but still gets one thread. The cast can't lose bits,
            // as frames is below how.threads here.
            if (frames < how.threads) how.threads = frames > 1 ? static_cast<unsigned>(frames) : 1;
        }
        outcome r = compressing ? compress(in, out_stream, how, shown) : decompress(in, out_stream, how, shown);
        shown.clear();
        if (r.ok && std::ferror(in)) r = {false, std::string("read error: ") + std::strerror(errno)};

        if (out_stream && !to_stdout) {
            // Closing writes out the last buffered bytes, so a late write error clears r.ok before
            // finish() is told whether the output is good.
            const bool closed = out.close();
            if (r.ok && !closed) r = {false, std::string("write error: ") + std::strerror(errno), true};
            // finish() stands first in the condition so that it runs after a failure too; the
            // first error's message is kept.
            if (!out.finish(r.ok) && r.ok) r = {false, std::string("write error: ") + std::strerror(errno), true};
        } else if (to_stdout && r.ok && std::fflush(stdout) != 0) {
            r = {false, std::string("write error: ") + std::strerror(errno), true};
        }
        if (!r.ok) {
            if (to_stdout && r.output_failed) {
                stdout_failed_ = true;
                return fail("(stdout)", r.what);
            }
            // The fault decides which name is blamed, the output's or the input's.
            return fail(r.output_failed ? out_path : name, r.what);
        }

        if (to_file && S_ISREG(in_st.st_mode)) keep_metadata(in_st, out_path);
        if (o_.verbose && quiet_level == 0) tell(name, r, start);
        // Reached only once the output is closed and finished without error, so no failed run
        // costs the input. An input that isn't a regular file is left alone without a message.
        if (o_.remove_input && writing && !from_stdin) {
            if (!to_file)
                file_warning(name, "kept: --rm removes an input only when its output is a regular file");
            else if (S_ISREG(in_st.st_mode) && unlink(f.c_str()) != 0)
                return fail(name, std::string("not removed: ") + std::strerror(errno));
        }
        return true;
    }

    // The output gets the input's permission bits and times, as zstd and
    // xz give it.
    static void keep_metadata(const struct stat& st, const std::string& path) {
        const timespec times[2] = {st.st_atim, st.st_mtim};
        // The results of this call and the next are ignored: an output whose times or mode can't
        // be set is still complete.
        utimensat(AT_FDCWD, path.c_str(), times, 0);
        // The mask drops the set-user-ID, set-group-ID and sticky bits.
        chmod(path.c_str(), st.st_mode & 0777);
    }

    // Ratio and rate both refer to the uncompressed side, whichever way the coding went:
    // 10,000,000 bytes packed into 2,500,000 in half a second shows 25.0% and 20 MB/s.
    void tell(const std::string& name, const outcome& r, std::chrono::steady_clock::time_point start) const {
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const bool compressing = o_.op == operation::compress;
        const std::uint64_t raw = compressing ? r.in_bytes : r.out_bytes;
        const std::uint64_t packed = compressing ? r.out_bytes : r.in_bytes;
        std::string line = compressing                  ? human_size(raw) + " -> " + human_size(packed)
                           : o_.op == operation::test ? "OK, " + human_size(packed) + " holding " + human_size(raw)
                                                        : human_size(packed) + " -> " + human_size(raw);
        line += " (" + ratio_text(packed, raw) + ")";
        if (s > 0) {
            char rate[32];
            std::snprintf(rate, sizeof rate, ", %.0f MB/s", static_cast<double>(raw) / s / 1e6);
            line += rate;
        }
        if (clear_progress) clear_progress();
        std::fprintf(stderr, "rangekit: %s: %s\n", name.c_str(), line.c_str());
    }

    bool list_one(std::FILE* in, const std::string& name) {
        listing l;
        const outcome r = list(in, l);
        if (!r.ok) return fail(name, r.what);
        const int w = method_width();
        if (listed_ == 0)
            std::printf("%8s %12s %14s %7s  %-*s %-24s %s\n", "frames", "compressed", "uncompressed", "ratio", w,
                        "method", "check", "name");
        std::printf("%8" PRIu64 " %12" PRIu64 " %14" PRIu64 " %7s  %-*s %-24s %s\n", l.frames, l.compressed,
                    l.uncompressed, ratio_text(l.compressed, l.uncompressed).c_str(), w, l.method.c_str(),
                    l.check.c_str(), name.c_str());
        ++listed_;
        total_frames_ += l.frames;
        total_packed_ += l.compressed;
        total_raw_ += l.uncompressed;
        return true;
    }

    void list_totals() const {
        std::printf("%8" PRIu64 " %12" PRIu64 " %14" PRIu64 " %7s  %-*s %-24s %zu files\n", total_frames_,
                    total_packed_, total_raw_, ratio_text(total_packed_, total_raw_).c_str(), method_width(), "", "",
                    listed_);
    }

    // -l's method column: as wide as the longest method's name, so that
    // every file's columns line up whatever its method.
    static int method_width() {
        std::size_t w = std::string_view("method").size();
        for (const auto& c : rangekit::coders()) w = std::max(w, c.name.size());
        return static_cast<int>(w);
    }

    // Returns false so that callers can report and leave in one statement.
    static bool fail(const std::string& name, const std::string& what) {
        file_error(name, what);
        return false;
    }

    // One buffer is enough because files are coded one at a time, each output closed before the
    // next opens. Being static, it takes no stack and outlives the stream using it.
    static char* out_buffer() {
        static char buf[io_buffer_size];
        return buf;
    }

    const options& o_;
    coding how_;
    // Set by one() at a failed write to stdout; one() then refuses later files bound there, and
    // run() doesn't repeat the message.
    bool stdout_failed_ = false;
    std::size_t listed_ = 0;
    std::uint64_t total_frames_ = 0, total_packed_ = 0, total_raw_ = 0;
};

}  // namespace
}  // namespace rkcli

int main(int argc, char** argv) {
    using namespace rkcli;
    options o;
    if (const int r = parse(argc, argv, o); r != 0) return r;
    // Set before any file is handled, since the progress display and the verbose line depend on
    // it.
    quiet_level = o.quiet;
    switch (o.op) {
        case operation::help: print_help(stdout); break;
        case operation::version: std::printf("rangekit %s\n", RANGEKIT_VERSION); break;
        case operation::list_coders: print_coders(); break;
        // The loop checks stdout itself before returning; the check below serves the cases that
        // only print.
        default: return file_loop(o).run();
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        file_error("(stdout)", std::string("write error: ") + std::strerror(errno));
        return 1;
    }
    return 0;
}
