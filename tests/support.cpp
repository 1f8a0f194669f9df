/*
 * Builds the table of coders that table-driven tests loop over, and supplies their inputs, files
 * and child processes. The table is made once from the registry: each entry type becomes a row of
 * function pointers and traits, which a lookup by name then searches. Inputs are plain byte
 * vectors, either written by hand through the small hex and repeat helpers or generated from a
 * seed, a length and a shape. The file and process helpers do not use the table.
 */
#include "tests/support.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "coders/registry.hpp"

namespace rktest {

template <class E>
tool_entry entry() {
    using C = typename E::template record<std::FILE*>;
    // The values are matched to tool_entry's fields by position, and swapping two of the
    // neighbouring bools would still compile. The name is kept as a bare pointer, so its
    // characters must end in a zero and outlive the table.
    return {E::name.data(), &encode_with<C>, &decode_with<C>, C::rescale_threshold, &decode_capped_with<C>,
            E::rescales, E::length_limit, E::halves_early, E::may_refuse, E::trims_tail};
}

// The table is built on the first call and never changed afterwards, so references to its rows
// stay valid while the tests run.
const std::vector<tool_entry>& all_tools() {
    static const std::vector<tool_entry> tools = [] {
        std::vector<tool_entry> v;
        rk::registry::for_each([&]<class E>() { v.push_back(entry<E>()); });
        return v;
    }();
    return tools;
}

// An unknown name throws, so a caller never has to check the result; the comparison is by
// characters, not by pointer.
const tool_entry& tool_named(std::string_view name) {
    for (const auto& t : all_tools())
        if (name == t.name) return t;
    throw std::invalid_argument(std::string("no tool ") + std::string(name));
}

// A file that cannot be opened reads as an empty vector.
bytes read_file(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// An existing file is replaced. The stream closes on return, so the bytes have left its buffer
// before a caller starts a program that reads them.
void write_file(const std::filesystem::path& p, const bytes& b) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

int run_program(const std::vector<std::string>& args, const spawn_options& o) {
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which outlive the call; execv wants non-const
    // pointers and a null at the end. args must hold at least the program's path.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // Both the size limit and the ignored signal survive execv, so they apply to the program
        // started, while the test process keeps its own settings.
        if (o.file_size_limit != RLIM_INFINITY) {
            // The write past the limit then fails with EFBIG, as on a full
            // disk, instead of killing the process.
            signal(SIGXFSZ, SIG_IGN);
            const rlimit l{o.file_size_limit, o.file_size_limit};
            setrlimit(RLIMIT_FSIZE, &l);
        }
        if (o.stdin_path) dup2(open(o.stdin_path, O_RDONLY), 0);
        if (o.stdout_path) dup2(open(o.stdout_path, O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        if (o.stderr_path) dup2(open(o.stderr_path, O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        execv(argv[0], argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and stdio buffers copied from
        // the test process, which exit would run and flush a second time.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A program killed by SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Characters that are not hex digits are skipped, even between the two digits of a byte, and a
// last digit without a partner adds nothing: "6 1 f" gives the single byte 0x61.
bytes hex(std::string_view s) {
    bytes out;
    int hi = -1;
    for (char ch : s) {
        int v;
        if (ch >= '0' && ch <= '9') v = ch - '0';
        else if (ch >= 'a' && ch <= 'f') v = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F') v = ch - 'A' + 10;
        else continue;
        if (hi < 0) hi = v;
        else { out.push_back(static_cast<std::uint8_t>(hi * 16 + v)); hi = -1; }
    }
    return out;
}

std::string to_hex(const bytes& b) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i) s += ' ';
        s += digits[b[i] >> 4];
        s += digits[b[i] & 15];
    }
    return s;
}

bytes rep(std::size_t n, std::uint8_t v) { return bytes(n, v); }

bytes all_byte_values() {
    bytes b(256);
    for (int i = 0; i < 256; ++i) b[i] = static_cast<std::uint8_t>(i);
    return b;
}

// The first argument is taken by value, so the caller's vector stays as it was and cat(x, x) works
// too.
bytes cat(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const char* shape_name(shape sh) {
    switch (sh) {
        case shape::uniform: return "uniform";
        case shape::skewed: return "skewed";
        case shape::three_values: return "three_values";
        case shape::runs: return "runs";
        case shape::text_like: return "text_like";
    }
    return "?";
}

// Each shape stops at exactly n bytes, cutting its last run or word short if need be; n = 0 gives
// an empty vector.
bytes random_input(std::uint64_t seed, std::size_t n, shape sh) {
    std::mt19937_64 g(seed);
    bytes b;
    b.reserve(n);
    switch (sh) {
        case shape::uniform:
            while (b.size() < n) b.push_back(static_cast<std::uint8_t>(g()));
            break;
        case shape::skewed: {
            // Small values dominate: 0 has probability 0.2 and the mean is 4. The cap at 255 keeps
            // rare large draws from wrapping in the cast. The standard does not fix the
            // distribution's algorithm, so these bytes may differ between standard libraries.
            std::geometric_distribution<int> d(0.2);
            while (b.size() < n) b.push_back(static_cast<std::uint8_t>(std::min(d(g), 255)));
            break;
        }
        case shape::three_values: {
            // The three draws may coincide, which leaves fewer distinct values.
            const std::uint8_t v[3] = {static_cast<std::uint8_t>(g()), static_cast<std::uint8_t>(g()),
                                       static_cast<std::uint8_t>(g())};
            while (b.size() < n) b.push_back(v[g() % 3]);
            break;
        }
        case shape::runs:
            while (b.size() < n) {
                // Half of the runs are 0x00, a quarter 0xFF and the rest a random byte, each 1 to
                // 2000 long before the cut at n.
                std::uint8_t v = (g() & 1) ? 0x00 : (g() & 1) ? 0xFF : static_cast<std::uint8_t>(g());
                std::size_t len = 1 + g() % 2000;
                for (std::size_t i = 0; i < len && b.size() < n; ++i) b.push_back(v);
            }
            break;
        case shape::text_like: {
            static const char* words[] = {"the ", "range ", "coder ", "of ", "a ", "model ", "and ",
                                          "bits ", "carry\n", "interval ", "EOF ", "byte, "};
            while (b.size() < n) {
                for (const char* p = words[g() % 12]; *p && b.size() < n; ++p)
                    b.push_back(static_cast<std::uint8_t>(*p));
            }
            break;
        }
    }
    return b;
}

}  // namespace rktest
