// The rangekit command as its users run it: command lines against the exit
// code, the message and the files left afterwards, all in a table; then the
// frames on threads, the coders' own streams inside the frames, damaged
// files and a run ended by a signal.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <rangekit/file.hpp>

#include "tests/support.hpp"

using namespace rktest;
namespace fs = std::filesystem;

namespace {

const std::string command = std::string(RANGEKIT_BIN_DIR) + "/rangekit";

std::string read_text(const fs::path& p) {
    const bytes b = read_file(p);
    return std::string(b.begin(), b.end());
}

bytes text_of(const std::string& s) { return bytes(s.begin(), s.end()); }

// What a file in the work directory must hold after a run.
struct expect_file {
    std::string name;
    // "=NAME": the bytes the file NAME had before the run; "rk:NAME": a .rk
    // file that decodes to them; "old": the bytes "old output\n"; "": any.
    std::string holds;
};

// One run of the command and all that is checked of it. CommandLines applies setup, replaces "@"
// in args and message, runs the command, then compares the exit code, standard error, standard
// output and the directory's contents.
struct cli_case {
    const char* label;
    std::vector<std::string> args;  // after the program; "@" stands for the work directory
    std::string stdin_file;         // in the work directory; empty: /dev/null
    int code;
    std::string message;            // a part of standard error; empty: nothing on it
    std::vector<expect_file> after;  // every file of the work directory afterwards, and no other
    std::string out;                 // a part of standard output, or "=NAME" / "rk:NAME" for all of it
    std::vector<std::string> setup = {};  // before the run: "old:NAME" writes "old output\n", "rk:NAME" packs NAME into NAME.rk, "rm:NAME",
                                          // "dev:NAME" a link to /dev/null
};

// Gives each test two fresh directories. The command works on files in work, whose listing the
// tests compare exactly; the captured streams go to io, so they never count as files a run left
// behind.
class RangekitCli : public ::testing::Test {
protected:
    fs::path work, io;
    // The bytes of the input files by name, saved before any run. The "=NAME" and "rk:NAME" checks
    // compare with these, since a run may delete or replace the files themselves.
    std::map<std::string, bytes> before;

    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so these must be writable arrays and not
        // pointers to literals.
        char t1[] = "/tmp/rangekit-cmd-XXXXXX", t2[] = "/tmp/rangekit-io-XXXXXX";
        work = mkdtemp(t1);
        io = mkdtemp(t2);
        std::string text;
        for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + " of the sample text\n";
        write_file(work / "a.txt", text_of(text));
        write_file(work / "b.txt", random_input(23, 50000, shape::skewed));
        // The input of the "is a directory" case. It is not a regular file, so it gets no entry in
        // before, and the loops that empty work between cases leave it in place.
        fs::create_directory(work / "sub");
        for (const auto& e : fs::directory_iterator(work))
            if (e.is_regular_file()) before[e.path().filename()] = read_file(e.path());
    }
    void TearDown() override {
        fs::remove_all(work);
        fs::remove_all(io);
    }

    // Returns the exit code; err() and out_bytes() then read what this run wrote, so they must be
    // called before the next run. With the default stdin_path a command that reads standard input
    // meets its end at once instead of waiting.
    int run(std::vector<std::string> args, const std::string& stdin_path = "/dev/null") {
        args.insert(args.begin(), command);
        spawn_options o;
        // Named strings, because the options hold only pointers into them and these must last
        // until run_program returns.
        const std::string so = io / "stdout", se = io / "stderr";
        o.stdin_path = stdin_path.c_str();
        o.stdout_path = so.c_str();
        o.stderr_path = se.c_str();
        return run_program(args, o);
    }
    std::string err() { return read_text(io / "stderr"); }
    bytes out_bytes() { return read_file(io / "stdout"); }

    // Checks what `holds` says of `got`.
    void check_holds(const std::string& what, const bytes& got, const std::string& holds) {
        if (holds == "old") {
            EXPECT_EQ(std::string(got.begin(), got.end()), "old output\n") << what;
        } else if (holds.rfind("=", 0) == 0) {
            // EXPECT_TRUE on the comparison, not EXPECT_EQ, keeps a failure from printing tens of
            // thousands of bytes.
            EXPECT_TRUE(got == before.at(holds.substr(1))) << what << " is not " << holds;
        } else if (holds.rfind("rk:", 0) == 0) {
            // Decoding goes through the library and not the command, so a fault shared by the
            // command's two directions cannot hide itself.
            const auto d = rangekit::decompress(got);
            EXPECT_TRUE(d.status) << what << ": " << d.status.message;
            EXPECT_TRUE(d.data == before.at(holds.substr(3))) << what << " does not decode to " << holds.substr(3);
        } else {
            // Anything else is a text to find. The empty string is found in any content, which is
            // how an expect_file with "" accepts whatever the file holds.
            EXPECT_NE(std::string(got.begin(), got.end()).find(holds), std::string::npos)
                << what << " lacks \"" << holds << "\"";
        }
    }
};

std::string sub(const std::string& a, const fs::path& work) {
    std::string s = a;
    // The search starts again from the front after each replacement, so the loop ends only as long
    // as the directory's own path has no "@" in it.
    for (std::size_t p; (p = s.find('@')) != std::string::npos;) s.replace(p, 1, work.string());
    return s;
}

}  // namespace

// Runs each row of the table in a directory reset to the same two inputs, so rows do not depend on
// each other's order.
TEST_F(RangekitCli, CommandLines) {
    const std::vector<expect_file> plain = {{"a.txt", "=a.txt"}, {"b.txt", "=b.txt"}};
    // Adds to the two untouched inputs the files a run should leave or find. Rows where an input
    // disappears, as with --rm, list their files in full instead.
    auto with = [&](std::vector<expect_file> extra) {
        auto v = plain;
        v.insert(v.end(), extra.begin(), extra.end());
        return v;
    };
    // The codes follow one pattern: 2 for a command line that is refused, 1 when a file could not
    // be handled, 0 otherwise. A row can have code 0 and still expect a message, as when --rm
    // keeps its input.
    const cli_case cases[] = {
        {"--help", {"--help"}, "", 0, "", plain, "usage: rangekit"},
        {"-h", {"-h"}, "", 0, "", plain, "--decompress"},
        {"-V", {"-V"}, "", 0, "", plain, "rangekit " RANGEKIT_VERSION "\n"},
        {"--version", {"--version"}, "", 0, "", plain, "rangekit " RANGEKIT_VERSION},
        {"--list-coders", {"--list-coders"}, "", 0, "", plain, "rcnocarry"},
        {"unknown long flag", {"--frobnicate", "@/a.txt"}, "", 2, "rangekit: unknown or ambiguous option '--frobnicate'", plain, ""},
        {"unknown short flag", {"-x", "@/a.txt"}, "", 2, "rangekit: unknown option -x", plain, ""},
        {"flag given a value", {"--force=yes", "@/a.txt"}, "", 2, "'--force' takes no value", plain, ""},
        {"missing value", {"@/a.txt", "-T"}, "", 2, "option -T needs a value", plain, ""},
        {"bad thread count", {"-T", "many", "@/a.txt"}, "", 2, "-T: not a thread count", plain, ""},
        {"bad block size", {"-B", "12", "@/a.txt"}, "", 2, "-B: not a block size", plain, ""},
        {"unknown coder", {"--coder", "lzma", "@/a.txt"}, "", 2, "unknown coder 'lzma'", plain, ""},
        {"-o with two inputs", {"-o", "@/x.rk", "@/a.txt", "@/b.txt"}, "", 2, "-o names one output", plain, ""},
        {"-c and -o", {"-c", "-o", "@/x.rk", "@/a.txt"}, "", 2, "-c and -o together", plain, ""},
        {"two files compressed to standard output", {"-c", "@/a.txt", "@/b.txt"}, "", 2,
         "would not make one .rk file", plain, ""},
        {"-dc of two files writes both", {"-dc", "@/a.txt.rk", "@/a.txt.rk"}, "", 0, "", with({{"a.txt.rk", "rk:a.txt"}}),
         "line 0 of the sample text", {"rk:a.txt"}},
        {"compress keeps the input", {"@/a.txt"}, "", 0, "", with({{"a.txt.rk", "rk:a.txt"}}), ""},
        {"missing file", {"@/missing.txt"}, "", 1, "rangekit: @/missing.txt: No such file or directory", plain, ""},
        {"a directory", {"@/sub"}, "", 1, "rangekit: @/sub: is a directory", plain, ""},
        {"a device is not made into a file", {"@/dev"}, "", 1, "rangekit: @/dev: is not a regular file",
         with({{"dev", ""}}), "", {"dev:dev"}},
        {"a device read with -c", {"-c", "@/dev"}, "", 0, "", with({{"dev", ""}}), "", {"dev:dev"}},
        {"a device read with -f", {"-f", "@/dev"}, "", 0, "", with({{"dev", ""}, {"dev.rk", ""}}), "", {"dev:dev"}},
        {"several files, one bad: the others done", {"@/a.txt", "@/missing.txt", "@/b.txt"}, "", 1,
         "@/missing.txt: No such file", with({{"a.txt.rk", "rk:a.txt"}, {"b.txt.rk", "rk:b.txt"}}), ""},
        {"existing output refused", {"@/a.txt"}, "", 1, "rangekit: @/a.txt.rk: already exists",
         with({{"a.txt.rk", "old"}}), "", {"old:a.txt.rk"}},
        {"existing output replaced with -f", {"-f", "@/a.txt"}, "", 0, "", with({{"a.txt.rk", "rk:a.txt"}}), "",
         {"old:a.txt.rk"}},
        {"--rm removes the input", {"--rm", "@/a.txt"}, "", 0, "", {{"a.txt.rk", "rk:a.txt"}, {"b.txt", "=b.txt"}}, ""},
        {"-k after --rm keeps it", {"--rm", "-k", "@/a.txt"}, "", 0, "", with({{"a.txt.rk", "rk:a.txt"}}), ""},
        {"--rm keeps an input written to standard output", {"--rm", "-c", "@/a.txt"}, "", 0, "kept: --rm removes",
         plain, "rk:a.txt"},
        {"--rm keeps an input written to a device", {"--rm", "-o", "/dev/null", "@/a.txt"}, "", 0, "kept: --rm removes",
         plain, ""},
        {"--rm keeps an input whose output failed", {"--rm", "@/a.txt"}, "", 1, "already exists",
         with({{"a.txt.rk", "old"}}), "", {"old:a.txt.rk"}},
        {"already .rk", {"@/a.txt.rk"}, "", 1, "already has the .rk suffix", with({{"a.txt.rk", "rk:a.txt"}}), "",
         {"rk:a.txt"}},
        {"-c writes standard output", {"-c", "@/a.txt"}, "", 0, "", plain, "rk:a.txt"},
        {"-o names the output", {"-o", "@/x.rk", "@/a.txt"}, "", 0, "", with({{"x.rk", "rk:a.txt"}}), ""},
        {"- reads standard input", {"-"}, "a.txt", 0, "", plain, "rk:a.txt"},
        {"no file reads standard input", {}, "b.txt", 0, "", plain, "rk:b.txt"},
        {"-d restores the file", {"-d", "@/a.txt.rk"}, "", 0, "", {{"a.txt.rk", "rk:a.txt"}, {"a.txt", "=a.txt"}, {"b.txt", "=b.txt"}}, "",
         {"rk:a.txt", "rm:a.txt"}},
        {"-d --rm", {"-d", "--rm", "@/a.txt.rk"}, "", 0, "", plain, "", {"rk:a.txt", "rm:a.txt"}},
        {"-d refuses an existing output", {"-d", "@/a.txt.rk"}, "", 1, "@/a.txt: already exists",
         with({{"a.txt.rk", "rk:a.txt"}}), "", {"rk:a.txt"}},
        {"-d of a name without .rk", {"-d", "@/b.txt"}, "", 1, "@/b.txt: has no .rk suffix", plain, ""},
        {"-d of a plain file named .rk", {"-d", "-o", "@/y", "@/b.txt"}, "", 1, "@/b.txt: not a rangekit file", plain, ""},
        {"-d - both ways", {"-d", "-"}, "a.txt.rk", 0, "", with({{"a.txt.rk", "rk:a.txt"}}), "=a.txt", {"rk:a.txt"}},
        {"-dc combined", {"-dc", "@/a.txt.rk"}, "", 0, "", with({{"a.txt.rk", "rk:a.txt"}}), "=a.txt", {"rk:a.txt"}},
        {"-dcT2 combined", {"-dcT2", "@/a.txt.rk"}, "", 0, "", with({{"a.txt.rk", "rk:a.txt"}}), "=a.txt", {"rk:a.txt"}},
        {"-t of a good file", {"-t", "@/a.txt.rk"}, "", 0, "", with({{"a.txt.rk", "rk:a.txt"}}), "", {"rk:a.txt"}},
        {"-t of a plain file", {"-t", "@/a.txt"}, "", 1, "@/a.txt: not a rangekit file", plain, ""},
        {"-l", {"-l", "@/a.txt.rk"}, "", 0, "", with({{"a.txt.rk", "rk:a.txt"}}), "XXH64", {"rk:a.txt"}},
        {"-l of a plain file", {"-l", "@/a.txt"}, "", 1, "@/a.txt: not a rangekit file", plain, ""},
        {"-t with -o", {"-t", "-o", "@/x", "@/a.txt.rk"}, "", 2, "-o has no use", with({{"a.txt.rk", "rk:a.txt"}}), "",
         {"rk:a.txt"}},
        {"-q silences no errors", {"-q", "@/missing.txt"}, "", 1, "No such file", plain, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh directory for each case.
        for (const auto& e : fs::directory_iterator(work))
            if (e.path().filename() != "sub") fs::remove_all(e.path());
        // Both inputs are written again from the saved bytes, since the case before may have
        // removed them.
        write_file(work / "a.txt", before.at("a.txt"));
        write_file(work / "b.txt", before.at("b.txt"));
        for (const auto& s : c.setup) {
            if (s.rfind("old:", 0) == 0) write_file(work / s.substr(4), text_of("old output\n"));
            // Packs the saved bytes and not the file on disk, so "rm:NAME" may remove the original
            // in the same setup: "rk:a.txt" with "rm:a.txt" leaves a.txt.rk alone for -d to
            // restore from.
            if (s.rfind("rk:", 0) == 0)
                write_file(work / (s.substr(3) + ".rk"), rangekit::compress(before.at(s.substr(3)), "rc32"));
            if (s.rfind("rm:", 0) == 0) fs::remove(work / s.substr(3));
            // A link and not a real device node, which would need privileges to create. The
            // command has to look through the link to see a device.
            if (s.rfind("dev:", 0) == 0) fs::create_symlink("/dev/null", work / s.substr(4));
        }
        std::vector<std::string> args;
        for (const auto& a : c.args) args.push_back(sub(a, work));
        const int code = run(args, c.stdin_file.empty() ? "/dev/null" : (work / c.stdin_file).string());
        EXPECT_EQ(code, c.code);
        const std::string e = err();
        // An empty message is a check too: the run must print nothing at all on standard error.
        if (c.message.empty()) {
            EXPECT_EQ(e, "");
        } else {
            EXPECT_NE(e.find(sub(c.message, work)), std::string::npos) << "stderr: " << e;
        }
        // rfind with position 0 tests for a prefix, so the first thing a failing run prints must
        // be the program's name.
        if (c.code != 0 && !e.empty()) {
            EXPECT_EQ(e.rfind("rangekit: ", 0), 0u) << e;
        }
        if (!c.out.empty()) check_holds("stdout", out_bytes(), c.out);
        // The two sets are compared whole, which catches a missing output as well as an extra file
        // such as a temporary one left behind.
        std::set<std::string> names;
        for (const auto& f : c.after) names.insert(f.name);
        names.insert("sub");
        std::set<std::string> found;
        for (const auto& ent : fs::directory_iterator(work)) found.insert(ent.path().filename());
        EXPECT_EQ(found, names) << "the files left in the directory";
        // A missing file has already failed the comparison above and is passed over here, so
        // read_file is not called on a name that is not there.
        for (const auto& f : c.after)
            if (fs::exists(work / f.name)) check_holds(f.name, read_file(work / f.name), f.holds);
    }
}

// Standard input, output and error a terminal, under script(1): no
// compressed data goes to the terminal or is read from it unless forced.
TEST_F(RangekitCli, Terminal) {
    // Tries script(1) once with a command that does nothing. This fails both where the program is
    // absent and where it cannot open a terminal, and the test is then skipped rather than failed.
    if (run_program({"/bin/sh", "-c", "command -v script >/dev/null && script -qec true /dev/null >/dev/null"}) != 0)
        GTEST_SKIP() << "script(1) cannot make a terminal here";
    // In line, the first R stands for the quoted path of the command. An empty message or made is
    // not checked.
    struct row {
        const char* label;
        std::string line;  // run by sh in the work directory, its standard streams the terminal
        int code;
        const char* message;      // on the terminal
        const char* made;         // a file the run must make, or ""
    } rows[] = {
        {"compressed data to a terminal", "R -c a.txt", 1, "not written to a terminal", ""},
        {"no file and a terminal", "R", 1, "not written to a terminal", ""},
        {"forced", "R -cf a.txt > /dev/null", 0, "", ""},
        {"to a file beside a terminal", "R a.txt", 0, "", "a.txt.rk"},
        {"compressed data from a terminal", "R -d", 1, "not read from a terminal", ""},
        {"decompressed data may go to a terminal", "R -dc c.rk", 0, "", ""},
    };
    // The input of the last row. It is made once, as only a.txt.rk is removed between rows.
    write_file(work / "c.rk", rangekit::compress(text_of("hello\n"), "rc32"));
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        // Without this, a file left by an earlier row could pass for one the current row made.
        fs::remove(work / "a.txt.rk");
        std::string line = r.line;
        line.replace(line.find('R'), 1, "'" + command + "'");
        const std::string inner = "cd '" + work.string() + "' && " + line;
        spawn_options o;
        const std::string so = io / "tty";
        // This is the standard input of script itself; the command inside gets the terminal that
        // script makes.
        o.stdin_path = "/dev/null";
        o.stdout_path = so.c_str();
        // With -e script returns the exit code of the command, and -q drops its own start and end
        // lines. The terminal's output, with the command's standard output and error mixed, is
        // copied to script's standard output and so to the file read below.
        EXPECT_EQ(run_program({"/usr/bin/script", "-qec", inner, "/dev/null"}, o), r.code);
        const std::string seen = read_text(so);
        if (*r.message) {
            EXPECT_NE(seen.find(r.message), std::string::npos) << seen;
        }
        if (*r.made) {
            EXPECT_TRUE(fs::exists(work / r.made));
        }
    }
}

// The frames on any number of threads give the same file, and it decodes
// to the input on any number of threads.
TEST_F(RangekitCli, SameFileForAnyThreadCount) {
    // Five stretches of different shapes, so that frames differ in content and in the time they
    // take. At 16K a block, 350,000 bytes make 22 frames, enough for seven threads to finish out
    // of order.
    bytes input;
    for (int s = 0; s < 5; ++s) input = cat(input, random_input(100 + s, 70000, static_cast<shape>(s)));
    write_file(work / "in", input);
    bytes first;
    for (const char* t : {"-T1", "-T2", "-T0", "-T7"}) {
        SCOPED_TRACE(t);
        ASSERT_EQ(run({t, "-B", "16K", "-c", (work / "in").string()}), 0) << err();
        const bytes packed = out_bytes();
        // Only the first pass, -T1, fills this: a packed file holds at least its header and is
        // never empty. The other counts are compared with the single-threaded result.
        if (first.empty()) first = packed;
        EXPECT_TRUE(packed == first) << "the file differs from -T1's";
        const auto d = rangekit::decompress(packed);
        ASSERT_TRUE(d.status) << d.status.message;
        EXPECT_TRUE(d.data == input);
    }
    // All passes above gave these same bytes, so one file is enough to try each thread count on
    // decoding.
    write_file(work / "in.rk", first);
    for (const char* t : {"-T1", "-T2", "-T0", "-T7"}) {
        SCOPED_TRACE(t);
        ASSERT_EQ(run({"-d", t, "-c", (work / "in.rk").string()}), 0) << err();
        EXPECT_TRUE(out_bytes() == input);
    }
}

// A file of one frame holds, inside its framing, exactly the tool's stream
// of the same input, for every method (the library's, for a method without
// a tool).
TEST_F(RangekitCli, OneFrameHoldsTheToolsStream) {
    const fs::path in = work / "a.txt", tool_out = io / "tool";
    for (const auto& c : rangekit::coders()) {
        SCOPED_TRACE(std::string(c.name));
        ASSERT_EQ(run({"--coder", std::string(c.name), "-c", in.string()}), 0) << err();
        const bytes packed = out_bytes();
        if (c.tool)
            ASSERT_EQ(run_program({std::string(RANGEKIT_BIN_DIR) + "/" + std::string(c.name), "e", in, tool_out}), 0);
        else
            write_file(tool_out, c.encode(read_file(in)));
        const bytes tool = read_file(tool_out);
        const std::size_t at = rangekit::file_header_size + rangekit::frame_head_size;
        ASSERT_EQ(packed.size(), at + tool.size() + rangekit::frame_check_size + rangekit::file_end_size);
        EXPECT_TRUE(bytes(packed.begin() + static_cast<std::ptrdiff_t>(at),
                          packed.begin() + static_cast<std::ptrdiff_t>(at + tool.size())) == tool);
    }
}

// Every method through the command, as its users run it: compressed with
// --coder, then listed, tested and decompressed; each step a command line
// ("%m" the method, "@" the work directory) with its exit code, what its
// standard output must hold, and the file it must leave. -l's method column
// names the file's method; a file of each method listed together shows each
// one's own. The static methods have no tool, so these runs are all they get
// from the command.
TEST_F(RangekitCli, EveryMethodRoundTrips) {
    bytes input = before.at("a.txt");
    // More than one static block, and a frame of each size.
    input = cat(input, random_input(41, 300000, shape::skewed));
    write_file(work / "c.bin", input);
    struct step {
        const char* label;
        std::vector<std::string> args;
        int code;
        std::string out;   // a part of standard output ("%m" the method); empty: nothing
        std::string made;  // a file the step must leave: "rk:NAME" a .rk file of the input, "=NAME" the input
    } steps[] = {
        {"compress", {"--coder", "%m", "-B", "256K", "@/c.bin"}, 0, "", "rk:c.bin.rk"},
        {"list", {"-l", "@/c.bin.rk"}, 0, "  %m ", ""},
        {"test", {"-t", "@/c.bin.rk"}, 0, "", ""},
        {"test on one thread", {"-tT1", "@/c.bin.rk"}, 0, "", ""},
        {"decompress to standard output", {"-dc", "@/c.bin.rk"}, 0, "=", ""},
        {"decompress beside it", {"-d", "-o", "@/back", "@/c.bin.rk"}, 0, "", "=back"},
        {"recompress from standard input", {"--coder", "%m", "-c", "-"}, 0, "rk:", ""},
    };
    for (const auto& c : rangekit::coders()) {
        const std::string m(c.name);
        SCOPED_TRACE(m);
        fs::remove(work / "c.bin.rk");
        fs::remove(work / "back");
        for (const auto& st : steps) {
            SCOPED_TRACE(st.label);
            std::vector<std::string> args;
            for (std::string a : st.args) {
                if (a == "%m") a = m;
                args.push_back(sub(a, work));
            }
            ASSERT_EQ(run(args, (work / "c.bin").string()), st.code) << err();
            EXPECT_EQ(err(), "");
            const bytes out = out_bytes();
            if (st.out == "=") {
                EXPECT_TRUE(out == input) << "standard output is not the input";
            } else if (st.out == "rk:") {
                const auto d = rangekit::decompress(out);
                EXPECT_TRUE(d.status && d.data == input) << d.status.message;
            } else if (!st.out.empty()) {
                std::string want = st.out;
                want.replace(want.find("%m"), 2, m);
                EXPECT_NE(std::string(out.begin(), out.end()).find(want), std::string::npos)
                    << std::string(out.begin(), out.end());
            } else {
                EXPECT_TRUE(out.empty());
            }
            if (!st.made.empty()) {
                const fs::path f = work / st.made.substr(st.made[0] == '=' ? 1 : 3);
                ASSERT_TRUE(fs::exists(f)) << f;
                if (st.made[0] == '=') {
                    EXPECT_TRUE(read_file(f) == input);
                } else {
                    const bytes packed = read_file(f);
                    ASSERT_GE(packed.size(), 6u);
                    EXPECT_EQ(packed[5], c.id) << "the header's method id";
                    const auto d = rangekit::decompress(packed);
                    EXPECT_TRUE(d.status && d.data == input) << d.status.message;
                }
            }
        }
    }

    // One file of each method, listed together: each line names its own.
    std::vector<std::string> args{"-l"};
    for (const auto& c : rangekit::coders()) {
        const fs::path f = work / (std::string(c.name) + ".rk");
        write_file(f, rangekit::compress(before.at("b.txt"), c.name));
        args.push_back(f.string());
    }
    ASSERT_EQ(run(args), 0) << err();
    std::istringstream lines(read_text(io / "stdout"));
    std::string line;
    std::getline(lines, line);
    EXPECT_NE(line.find(" method "), std::string::npos) << line;
    for (const auto& c : rangekit::coders()) {
        ASSERT_TRUE(std::getline(lines, line));
        std::istringstream cells(line);
        std::string frames, packed, raw, ratio, method;
        cells >> frames >> packed >> raw >> ratio >> method;
        EXPECT_EQ(method, c.name) << line;
        EXPECT_NE(line.find((work / (std::string(c.name) + ".rk")).string()), std::string::npos) << line;
    }
    ASSERT_TRUE(std::getline(lines, line));  // the totals
    EXPECT_NE(line.find(std::to_string(rangekit::coders().size()) + " files"), std::string::npos) << line;
}

// --list-coders: a row for every method of coders(), in order, with its id,
// model, coder family and whether it is a tool, under a heading that names
// those columns; the default last. --help names every method too.
TEST_F(RangekitCli, ListCodersShowsEveryMethod) {
    ASSERT_EQ(run({"--list-coders"}), 0) << err();
    std::istringstream lines(read_text(io / "stdout"));
    std::string line;
    std::getline(lines, line);
    std::vector<std::string> head;
    {
        std::istringstream h(line);
        for (std::string w; h >> w;) head.push_back(w);
    }
    ASSERT_GE(head.size(), 5u);
    EXPECT_EQ(head[0], "method");
    EXPECT_EQ(head[1], "id");
    EXPECT_EQ(head[2], "model");
    EXPECT_EQ(head[3], "family");
    EXPECT_EQ(head[4], "tool");
    for (const auto& c : rangekit::coders()) {
        SCOPED_TRACE(std::string(c.name));
        ASSERT_TRUE(std::getline(lines, line));
        std::istringstream cells(line);
        std::string name, id, model, family, tool;
        cells >> name >> id >> model >> family >> tool;
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(id, std::to_string(c.id));
        EXPECT_EQ(model, c.model);
        EXPECT_EQ(family, c.family);
        EXPECT_EQ(tool, c.tool ? "yes" : "no");
    }
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "default: rcnocarry");
    EXPECT_FALSE(std::getline(lines, line)) << "after the default: " << line;

    ASSERT_EQ(run({"--help"}), 0);
    const std::string help = read_text(io / "stdout");
    for (const auto& c : rangekit::coders()) {
        EXPECT_NE(help.find(std::string(c.name)), std::string::npos) << c.name;
        EXPECT_NE(help.find(std::string(c.model) + " + " + std::string(c.family) + ":"), std::string::npos);
    }
}

// rangekit(1), made from the registry at build time, against the run-time
// table: a row of its METHODS table for every method (name, id, model,
// family, tool), the header's method ids, and each frame's bound on its
// stored length, which a reader holds it to (max_stream).
TEST_F(RangekitCli, ManualListsEveryMethod) {
    const std::string page = read_text(fs::path(RANGEKIT_MAN_DIR) / "rangekit.1");
    auto roff = [](std::string_view s) {
        std::string r;
        for (char ch : s) r += ch == '-' ? std::string("\\-") : std::string(1, ch);
        return r;
    };
    std::string ids;
    for (const auto& c : rangekit::coders()) {
        SCOPED_TRACE(std::string(c.name));
        const std::string row = roff(c.name) + "\t" + std::to_string(c.id) + "\t" + roff(c.model) + "\t" +
                                roff(c.family) + "\t" + (c.tool ? "yes" : "no") + "\n";
        EXPECT_NE(page.find("\n" + row), std::string::npos) << "no row " << row;
        ids += (ids.empty() ? "" : ", ") + roff(c.name) + " " + std::to_string(c.id);
        if (c.tool) {
            // 8 x (size + 1) + 8
            for (std::uint64_t n : {1u, 1000u, 1u << 22})
                EXPECT_EQ(c.max_stream(n), 8 * (n + 1) + 8);
            EXPECT_NE(page.find("8 \\(mu (size + 1) + 8 bytes for a tool's method"), std::string::npos);
        } else {
            // 2 x size + 1 + K x blocks, blocks = size / block_size rounded up
            const std::uint64_t k = c.max_stream(1) - 3;
            for (std::uint64_t n : {std::uint64_t{1}, std::uint64_t{c.block_size}, std::uint64_t{c.block_size} + 1,
                                    std::uint64_t{5} * c.block_size + 77})
                EXPECT_EQ(c.max_stream(n), 2 * n + 1 + k * ((n + c.block_size - 1) / c.block_size)) << n;
            const std::string bound = "2 \\(mu size + 1 + " + std::to_string(k) + " \\(mu blocks for\n.BR " + roff(c.name);
            EXPECT_NE(page.find(bound), std::string::npos) << bound;
            EXPECT_NE(page.find("blocks of " + std::to_string(c.block_size) + " bytes"), std::string::npos);
            EXPECT_NE(page.find("size / " + std::to_string(c.block_size) + " rounded up"), std::string::npos);
        }
    }
    EXPECT_NE(page.find("method id: " + ids + "\n"), std::string::npos) << ids;

    // docs/file-format.md gives the same bounds, its words joined by single spaces.
    std::string doc;
    {
        const bytes b = read_file(fs::path(RANGEKIT_SOURCE_DIR) / "docs" / "file-format.md");
        bool space = false;
        for (char ch : b) {
            const bool blank = ch == ' ' || ch == '\n';
            if (blank && !space) doc += ' ';
            if (!blank) doc += ch;
            space = blank;
        }
    }
    for (const auto& c : rangekit::coders()) {
        if (c.tool) continue;
        const std::string bound =
            "2 × size + 1 + " + std::to_string(c.max_stream(1) - 3) + " × blocks for " + std::string(c.name);
        EXPECT_NE(doc.find(bound), std::string::npos) << "docs/file-format.md lacks \"" << bound << "\"";
        EXPECT_NE(doc.find("size / " + std::to_string(c.block_size) + " rounded up"), std::string::npos);
    }
}

// -d and -t of a damaged or foreign file: exit 1, a message naming the file
// and the fault, and no output left (nor any temporary file), whether the
// fault is found at the start, in a frame on a worker, or at the end.
TEST_F(RangekitCli, DamagedFilesLeaveNothing) {
    bytes input;
    for (int s = 0; s < 4; ++s) input = cat(input, random_input(7 + s, 40000, shape::text_like));
    // Blocks of 8192 bytes cut the input into about twenty frames, so the middle of the file lies
    // well inside the frames and away from the header and the end.
    const bytes good = rangekit::compress(input, "rc64", 8192);
    // Flips a single bit in a copy, so good stays whole for the other rows. The position decides
    // which check has to notice: byte 1 is in the magic, the last byte in the content checksum.
    auto flipped = [&](std::size_t at) {
        bytes b = good;
        b[at] ^= 0x20;
        return b;
    };
    struct row {
        const char* label;
        bytes file;
        const char* message;
    } rows[] = {
        {"empty", {}, "empty"},
        {"gzip", hex("1F 8B 08 00 00 00 00 00 00 03 03 00 00 00 00 00 00 00 00 00"), "gzip"},
        {"a bare tool stream", rangekit::encode<"rc64">(input), "not a rangekit file"},
        {"magic", flipped(1), "not a rangekit file"},
        {"payload of a middle frame", flipped(good.size() / 2), "is damaged"},
        {"content checksum", flipped(good.size() - 1), "checksum does not match"},
        {"truncated inside a frame", bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 3)),
         "truncated"},
        {"truncated before the end", bytes(good.begin(), good.end() - 24), "truncated"},
        {"extended", cat(good, hex("00")), "after the end"},
        {"two files concatenated", cat(good, good), "after the end"},
    };
    for (const auto& r : rows) {
        // -d has an output to clean up, -t has none, and -dT1 takes the same faults through a
        // single thread.
        for (const char* mode : {"-d", "-t", "-dT1"}) {
            SCOPED_TRACE(std::string(r.label) + " " + mode);
            for (const auto& e : fs::directory_iterator(work))
                if (e.path().filename() != "sub") fs::remove_all(e.path());
            write_file(work / "f.rk", r.file);
            EXPECT_EQ(run({mode, (work / "f.rk").string()}), 1);
            const std::string e = err();
            EXPECT_NE(e.find("rangekit: " + (work / "f.rk").string() + ": "), std::string::npos) << e;
            EXPECT_NE(e.find(r.message), std::string::npos) << e;
            std::set<std::string> found;
            for (const auto& ent : fs::directory_iterator(work)) found.insert(ent.path().filename());
            // Only the damaged input and the standing directory may remain: a partly written f or
            // a temporary file fails here.
            EXPECT_EQ(found, (std::set<std::string>{"f.rk", "sub"}));
        }
    }
}

// A small file whose frames each declare a whole block of the largest size,
// with checks that do not match: refused at its first frame, and the run
// never makes room for the blocks it declares (four in flight would be 1 GiB).
TEST_F(RangekitCli, DamagedFramesCostNoMemory) {
    rangekit::file_header h;
    // The header is a valid one, so the refusal must come from the frames and not from the start
    // of the file.
    ASSERT_TRUE(rangekit::make_file_header("rc32", rangekit::max_block_size, h));
    const auto head = rangekit::file_header_bytes(h);
    bytes file(head.begin(), head.end());
    // The size bytes 00 00 00 10, lowest first, are 0x10000000, or 256 MiB. Each frame takes 16
    // bytes, so 1024 bytes of file claim 16 GiB of data.
    for (int i = 0; i < 64; ++i) {
        // size: a whole block; stored: 0; then a check of zeros.
        file = cat(file, hex("00 00 00 10  00 00 00 00  00 00 00 00 00 00 00 00"));
    }
    const auto end = rangekit::file_end_bytes(0, 0);
    file.insert(file.end(), end.begin(), end.end());
    write_file(work / "f.rk", file);
    for (const char* mode : {"-tT4", "-dT4", "-tT1"}) {
        SCOPED_TRACE(mode);
        // Forks by hand instead of calling run(), because wait4 reports the peak memory of this
        // one child.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int nul = open("/dev/null", O_RDWR);
            dup2(nul, 0);
            dup2(nul, 1);
            dup2(nul, 2);
            const std::string f = (work / "f.rk").string();
            execl(command.c_str(), command.c_str(), mode, f.c_str(), static_cast<char*>(nullptr));
            // Reached only if execl fails. _exit leaves without running the test program's own
            // exit handlers in the child, and 127 fails the check for exit code 1.
            _exit(127);
        }
        int status = 0;
        rusage use{};
        ASSERT_EQ(wait4(pid, &status, 0, &use), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        // ru_maxrss counts KiB on Linux, so the limit is 200 MiB. That is less than one declared
        // block of 256 MiB, so filling even a single one would fail the test.
        EXPECT_LT(use.ru_maxrss, 200 * 1024) << "peak resident KiB";  // a build with sanitizers included
    }
}

// A run ended by a signal leaves no output and no temporary file, and ends
// by that signal: the input is a pipe that is never closed, so the run is
// caught with its output open.
TEST_F(RangekitCli, SignalLeavesNothing) {
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        // The pipe lives in io, so the listing of work at the end does not have to allow for it.
        const fs::path fifo = io / "fifo";
        fs::remove(fifo);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Opening a pipe blocks until the other end is opened too, so this call and the
            // parent's open for writing wait for each other.
            const int in = open(fifo.c_str(), O_RDONLY);
            dup2(in, 0);
            const int nul = open("/dev/null", O_WRONLY);
            dup2(nul, 2);
            const std::string out = (work / "out.rk").string();
            execl(command.c_str(), command.c_str(), "-T2", "-o", out.c_str(), "-", static_cast<char*>(nullptr));
            _exit(127);
        }
        const int w = open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(w, 0);
        const bytes some = rep(3 << 20, 'x');  // three blocks: frames are being written
        // The data is far more than a pipe normally holds, so this write returns only once the
        // command has read most of it.
        ASSERT_EQ(write(w, some.data(), some.size()), static_cast<ssize_t>(some.size()));
        bool temp_seen = false;
        // Waits up to 500 times 10 ms, about five seconds, for the temporary file. Its name begins
        // with ".out.rk", with a leading dot, so the finished out.rk would not count.
        for (int i = 0; i < 500 && !temp_seen; ++i) {
            for (const auto& e : fs::directory_iterator(work))
                temp_seen = temp_seen || e.path().filename().string().rfind(".out.rk", 0) == 0;
            if (!temp_seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Not an ASSERT, so that the child is still ended and waited for when no temporary file
        // showed up.
        EXPECT_TRUE(temp_seen);
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        // Closed only after the child has ended. Closing earlier would give the command the end of
        // its input, and it could finish normally before the signal arrived.
        close(w);
        // The run must die by the signal itself. A command that catches it, cleans up and then
        // exits with a code of its own fails here, since its caller could not tell that it was
        // interrupted.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        std::set<std::string> found;
        for (const auto& ent : fs::directory_iterator(work)) found.insert(ent.path().filename());
        EXPECT_EQ(found, (std::set<std::string>{"a.txt", "b.txt", "sub"}));
    }
}
