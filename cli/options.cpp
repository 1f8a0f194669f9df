// Argument parsing with getopt_long: the grammar zstd's and xz's users type
// without thinking (combined short flags as in -dcf and -dcT4, a value glued
// to its flag or apart, as in -T4, -T 4, --threads=4 or --threads 4, unique
// prefixes of long options, -- before file names that start with a dash,
// and a lone - as a file), in the C library already linked, with messages of
// our own.
#include "cli/options.hpp"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <rangekit/file.hpp>

#include "cli/defaults.hpp"
#include "cli/message.hpp"

namespace rkcli {

namespace {

// Values start at 256, above every character code, so what getopt_long returns for these options
// can't collide in parse's switch with a short option's letter, or with ':' and '?', which report
// errors.
enum long_only : int {
    opt_rm = 256,
    opt_coder,
    opt_list_coders,
    opt_no_progress,
};

// The leading colon: a missing value is told apart (':') from an unknown option.
constexpr const char* short_options = ":cdfhklo:qtvVzT:B:";

// Each entry's null flag makes getopt_long return the last field, so aliases such as --stdout and
// --to-stdout arrive in parse as the short letter's case. An exact name wins over a longer one it
// begins: --list is accepted although --list-coders starts the same way, while --lis is ambiguous.
// The all-zero entry at the end stops both getopt_long and parse's own walk of the table, so it
// has to stay last.
const option long_options[] = {
    {"stdout", no_argument, nullptr, 'c'},
    {"to-stdout", no_argument, nullptr, 'c'},
    {"decompress", no_argument, nullptr, 'd'},
    {"uncompress", no_argument, nullptr, 'd'},
    {"compress", no_argument, nullptr, 'z'},
    {"force", no_argument, nullptr, 'f'},
    {"help", no_argument, nullptr, 'h'},
    {"keep", no_argument, nullptr, 'k'},
    {"list", no_argument, nullptr, 'l'},
    {"output", required_argument, nullptr, 'o'},
    {"quiet", no_argument, nullptr, 'q'},
    {"test", no_argument, nullptr, 't'},
    {"verbose", no_argument, nullptr, 'v'},
    {"version", no_argument, nullptr, 'V'},
    {"threads", required_argument, nullptr, 'T'},
    {"block-size", required_argument, nullptr, 'B'},
    {"rm", no_argument, nullptr, opt_rm},
    {"coder", required_argument, nullptr, opt_coder},
    {"list-coders", no_argument, nullptr, opt_list_coders},
    {"no-progress", no_argument, nullptr, opt_no_progress},
    {nullptr, 0, nullptr, 0},
};

// Returns the exit status for a usage error, so parse can print and leave in one statement; main
// passes any nonzero result straight on. A -q on the same command line has no effect here yet, as
// main sets quiet_level only after parse has succeeded.
int usage_error(const std::string& what) {
    error_line(what);
    std::fputs("Try 'rangekit --help' for more information.\n", stderr);
    return 2;
}

// Joins the names in the registry's order for the message about an unknown --coder.
std::string coder_names() {
    std::string s;
    for (const auto& c : rangekit::coders()) s += (s.empty() ? "" : ", ") + std::string(c.name);
    return s;
}

// 4194304 as "4M", 1024 as "1K".
std::string size_text(std::uint64_t n) {
    // The largest unit is tried first, and only an exact multiple takes it: 1572864 is over 1M but
    // not a multiple of it, so it comes out as "1536K", and 1000 stays "1000". Whatever this
    // returns, parse_size reads back as the same number.
    if (n >= (1u << 30) && n % (1u << 30) == 0) return std::to_string(n >> 30) + "G";
    if (n >= (1u << 20) && n % (1u << 20) == 0) return std::to_string(n >> 20) + "M";
    if (n >= (1u << 10) && n % (1u << 10) == 0) return std::to_string(n >> 10) + "K";
    return std::to_string(n);
}

}  // namespace

// Reads decimal digits, then matches the whole rest of the text against the known suffixes, which
// are powers of 1024: "64KiB" gives 65536, while "64KB" and "0x10" (a 0 followed by "x10") are
// refused. On false, v is left as it was.
bool parse_size(const char* s, std::uint64_t& v) {
    // strtoull by itself would skip leading spaces and take a sign, turning "-1" into a huge
    // value; requiring a digit first rules out both.
    if (!s || *s < '0' || *s > '9') return false;
    // strtoull's result for a number too large is also a valid value, so only errno tells the two
    // apart, and it must be cleared beforehand because success doesn't reset it.
    errno = 0;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(s, &end, 10);
    if (errno != 0) return false;
    std::uint64_t scale = 1;
    const std::string suffix = end;
    if (suffix.empty() || suffix == "B") scale = 1;
    else if (suffix == "K" || suffix == "k" || suffix == "KiB") scale = 1u << 10;
    else if (suffix == "M" || suffix == "MiB") scale = 1u << 20;
    else if (suffix == "G" || suffix == "GiB") scale = 1u << 30;
    else return false;
    // Checked by division, since the product itself would wrap: with G the limit is 17179869183,
    // and 17179869184G would be 2^64 and come out as 0.
    if (n > UINT64_MAX / scale) return false;
    v = n * scale;
    return true;
}

namespace {

// `text` broken at spaces into lines of at most 79 columns; it starts at
// column `at`, and every line after the first is indented to `at` as well.
std::string wrapped(const std::string& text, std::size_t at) {
    std::string out;
    std::size_t col = at, from = 0;
    while (from < text.size()) {
        std::size_t to = text.find(' ', from);
        if (to == std::string::npos) to = text.size();
        const std::size_t n = to - from;
        // The col > at test lets the first word of a line through whatever its length, so a word
        // wider than the line gets a line to itself instead of an endless run of breaks. With at
        // 30 and a first word of 5, col is 35: a next word of 43 ends at column 79 and fits, one
        // of 44 moves down.
        if (col > at && col + 1 + n > 79) {
            out += "\n" + std::string(at, ' ');
            col = at;
        } else if (col > at) {
            out += ' ';
            ++col;
        }
        out.append(text, from, n);
        col += n;
        from = to + 1;
    }
    return out;
}

// The methods by model and coder family, a line each, in the registry's
// order: "  adaptive-order0 + interval: rc32, rc64, ...".
std::string methods_by_kind() {
    // Groups by a linear search over the labels seen so far, which keeps the kinds in order of
    // first appearance; a map would sort them.
    struct kind {
        std::string label, names;
    };
    std::vector<kind> kinds;
    for (const auto& c : rangekit::coders()) {
        const std::string label = std::string(c.model) + " + " + std::string(c.family) + ":";
        auto k = std::find_if(kinds.begin(), kinds.end(), [&](const kind& x) { return x.label == label; });
        // insert may move the vector's elements, so k is taken again from its result.
        if (k == kinds.end()) k = kinds.insert(kinds.end(), kind{label, ""});
        k->names += (k->names.empty() ? "" : ", ") + std::string(c.name);
    }
    // Pads every label to the longest, so each head is w + 3 columns wide and the wrapped names
    // line up across kinds: labels of 20 and 25 both give heads of 28.
    std::size_t w = 0;
    for (const auto& k : kinds) w = std::max(w, k.label.size());
    std::string s;
    for (const auto& k : kinds) {
        const std::string head = "  " + k.label + std::string(w - k.label.size() + 1, ' ');
        s += head + wrapped(k.names, head.size()) + "\n";
    }
    return s;
}

}  // namespace

void print_help(std::FILE* f) {
    // The text is a printf format: its three %s take the methods, the block size and the coder, in
    // that order, and a literal percent sign added to it would have to be doubled.
    std::fprintf(f,
                 "usage: rangekit [OPTION]... [FILE]...\n"
                 "Compresses each FILE into FILE.rk beside it, or with -d restores FILE from\n"
                 "FILE.rk, with one of rangekit's methods. With no FILE, or when FILE is -,\n"
                 "reads standard input and writes standard output.\n"
                 "\n"
                 "A method is a model with a coder: the model gives each byte a frequency, and\n"
                 "the coder turns the bytes into about as many bits as those frequencies call\n"
                 "for. The methods, by model and coder family:\n"
                 "%s"
                 "The adaptive model learns the frequencies as it goes, symbol by symbol; the\n"
                 "static one counts each block before coding it and stores its table ahead of\n"
                 "the block's code. --list-coders has each method's id and traits.\n"
                 "\n"
                 "  -d, --decompress   restore FILE from FILE.rk (also --uncompress)\n"
                 "  -z, --compress     compress (the default)\n"
                 "  -t, --test         check each FILE.rk whole (frames, lengths, checksum);\n"
                 "                     write nothing\n"
                 "  -l, --list         show each FILE.rk's method, frames, sizes, ratio and\n"
                 "                     checksum\n"
                 "  -c, --stdout       write to standard output; keep the input (also\n"
                 "                     --to-stdout); compressing, one FILE only\n"
                 "  -o, --output=FILE  write to FILE (one input only; - is standard output)\n"
                 "  -f, --force        replace existing outputs, write compressed data to a\n"
                 "                     terminal, compress a FILE that already ends in .rk,\n"
                 "                     make FILE.rk of a FILE that is a device or a pipe\n"
                 "  -k, --keep         keep the input (the default; cancels an earlier --rm)\n"
                 "      --rm           remove the input once its output is complete\n"
                 "  -T, --threads=N    code on N threads; 0 (the default): every core this\n"
                 "                     process may use; 1: one thread, no other\n"
                 "  -B, --block-size=N compress in independent blocks of N bytes (suffix K, M\n"
                 "                     or G; default %s)\n"
                 "      --coder=NAME   compress with the method NAME (default %s); decompressing\n"
                 "                     takes it from the file\n"
                 "      --list-coders  list the methods: id, model, coder family, whether a tool\n"
                 "                     of its own writes its stream, traits and limits\n"
                 "  -q, --quiet        no warnings, no progress line; twice: no errors either\n"
                 "  -v, --verbose      a line per file: sizes, ratio, speed\n"
                 "      --no-progress  no progress line on a terminal\n"
                 "  -h, --help         show this text\n"
                 "  -V, --version      show the version\n"
                 "\n"
                 "Exit status: 0 done; 1 something went wrong with a file (the other files are\n"
                 "still processed); 2 a usage error. See rangekit(1).\n",
                 methods_by_kind().c_str(), size_text(rangekit::default_block_size).c_str(), default_coder);
}

// Applies options in the order given, so of conflicting ones the last wins, as in -d -z.
// Combinations are checked only after the loop, when all options and files are known. Fields that
// no option names keep the values o came with, so it should arrive with its defaults.
int parse(int argc, char** argv, options& o) {
    opterr = 0;  // our messages, not getopt's
    optind = 1;
    bool output_given = false;
    for (;;) {
        int index = -1;
        const int c = getopt_long(argc, argv, short_options, long_options, &index);
        if (c == -1) break;
        switch (c) {
            case 'c': o.to_stdout = true; break;
            case 'd': o.op = operation::decompress; break;
            case 'z': o.op = operation::compress; break;
            case 't': o.op = operation::test; break;
            case 'l': o.op = operation::list; break;
            case 'f': o.force = true; break;
            case 'k': o.remove_input = false; break;
            case opt_rm: o.remove_input = true; break;
            case 'q': ++o.quiet; break;
            case 'v': ++o.verbose; break;
            case opt_no_progress: o.progress = false; break;
            // Leaves at once, so anything after -h or -V isn't looked at, not even an unknown
            // option; a mistake before it is still reported.
            case 'h': o.op = operation::help; return 0;
            case 'V': o.op = operation::version; return 0;
            // Unlike -h, goes on parsing: a later bad option is still an error, and a later -d
            // replaces this operation.
            case opt_list_coders: o.op = operation::list_coders; break;
            case 'o':
                if (!*optarg) return usage_error("-o: an empty file name");
                o.output = optarg;
                output_given = true;
                break;
            case 'T': {
                std::uint64_t n = 0;
                // parse_size would take "1K" as 1024, which is within the bound, so any suffix
                // letter is refused separately. The bound also makes the cast to unsigned
                // lossless.
                if (!parse_size(optarg, n) || std::strpbrk(optarg, "KkMGBi") || n > max_threads)
                    return usage_error("-T: not a thread count from 0 to " + std::to_string(max_threads) + ": '" +
                                       optarg + "'");
                o.threads = static_cast<unsigned>(n);
                break;
            }
            case 'B': {
                std::uint64_t n = 0;
                // Both bounds are allowed values. An explicit 0 is refused, so a block_size of 0
                // can only mean that -B wasn't given.
                if (!parse_size(optarg, n) || n < min_block_size || n > max_block_size)
                    return usage_error("-B: not a block size from " + size_text(min_block_size) + " to " +
                                       size_text(max_block_size) + ": '" + optarg + "'");
                o.block_size = n;
                break;
            }
            case opt_coder:
                // Checked here so that a wrong name stops the command before any file is touched;
                // file_loop looks the same name up again.
                if (!rangekit::find_coder(optarg))
                    return usage_error(std::string("unknown coder '") + optarg + "' (--coder takes a method: " +
                                       coder_names() + ")");
                o.coder = optarg;
                break;
            // A long option is quoted from argv because optopt can't spell it; for a short one
            // optopt holds the letter, even at the end of a group such as -dT.
            case ':': {
                const std::string opt = argv[optind - 1];
                if (opt.rfind("--", 0) == 0) return usage_error("option '" + opt + "' needs a value");
                return usage_error(std::string("option -") + static_cast<char>(optopt) + " needs a value");
            }
            default: {
                // '?': an unknown option, or a long one that is ambiguous or
                // given a value it does not take.
                std::string opt = argv[optind - 1];
                if (opt.rfind("--", 0) != 0) return usage_error(std::string("unknown option -") + static_cast<char>(optopt));
                const auto eq = opt.find('=');
                if (eq != std::string::npos) {
                    const std::string name = opt.substr(2, eq - 2);
                    // Matches by prefix, as getopt_long does, to name the option in full: for
                    // "--qui=1" name is "qui", and the message says --quiet.
                    for (const option* l = long_options; l->name; ++l)
                        if (std::string_view(l->name).rfind(name, 0) == 0 && l->has_arg == no_argument)
                            return usage_error("option '--" + std::string(l->name) + "' takes no value");
                }
                return usage_error("unknown or ambiguous option '" + opt + "'");
            }
        }
    }
    // getopt_long has by now moved the file names behind the options, so those given between
    // options are here too, in their order.
    for (int i = optind; i < argc; ++i) o.files.emplace_back(argv[i]);
    if (o.op == operation::list_coders) return 0;
    // Has to come before "-o -" is turned into to_stdout below, or that form alone would look like
    // both options.
    if (o.to_stdout && output_given) return usage_error("-c and -o together: give one of them");
    if (output_given && o.files.size() > 1) return usage_error("-o names one output, for one input file");
    if (output_given && (o.op == operation::test || o.op == operation::list))
        return usage_error(std::string(o.op == operation::test ? "-t" : "-l") + " writes no file: -o has no use");
    // From here on standard output has one form, to_stdout with an empty output, and file_loop
    // never sees "-" as an output name.
    if (o.output == "-") {
        o.output.clear();
        o.to_stdout = true;
    }
    // A .rk file ends where its end says; two of them one after the other
    // are not one file, and are refused as one.
    std::size_t from_stdin = 0;
    for (const auto& f : o.files) from_stdin += f == "-";
    // Counts the results bound for standard output: with -c every file, otherwise each "-", or the
    // one implied by naming no file. So "-c a b" and "- -" count 2 and are refused when
    // compressing, while "a -" counts 1 and passes. Decompressing several to one stream is
    // allowed.
    const std::size_t to_stdout = o.to_stdout ? o.files.size() : from_stdin + (o.files.empty() && o.output.empty());
    if (o.op == operation::compress && to_stdout > 1)
        return usage_error("several files compressed to standard output would not make one .rk file: give one");
    return 0;
}

}  // namespace rkcli
