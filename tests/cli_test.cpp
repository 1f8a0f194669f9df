// The real binaries: arguments, exit codes and the files left afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support.hpp"

using namespace rktest;
namespace fs = std::filesystem;

namespace {

// Runs each tool's binary from RANGEKIT_BIN_DIR as a child process on small files and checks both
// its exit code and what is left on disk. The expected stream comes from t.encode, called in the
// test itself, so the binary and that function must agree byte for byte. Every test gets its own
// directory under /tmp, made in SetUp and deleted with its contents in TearDown. Within a test all
// tools share that directory in turn, so a file left by one run is still there for the next unless
// it is removed or overwritten first.
class Cli : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/rangekit-cli-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(dir); }
    static std::string bin(const tool_entry& t) { return std::string(RANGEKIT_BIN_DIR) + "/" + t.name; }
};

const bytes sample = hex("00 FF 61 62 63 00 00 FF 10 20");

}  // namespace

// A run needs a mode, an input and an output: two arguments give 1, and with five the first three
// are used and the run succeeds.
TEST_F(Cli, ArgumentCountAndOpenFailures) {
    const fs::path in = dir / "in", out = dir / "out";
    write_file(in, sample);
    struct row {
        const char* label;
        std::vector<std::string> args;  // after the program name; "@in", "@out" are replaced
        int code;
        bool out_exists;
    } rows[] = {
        {"no arguments", {}, 1, false},
        {"two arguments", {"e", "@in"}, 1, false},
        {"missing input", {"e", "@dir/missing", "@out"}, 2, false},
        {"missing input, decode", {"d", "@dir/missing", "@out"}, 2, false},
        {"output in a missing directory", {"e", "@in", "@dir/nodir/out"}, 3, false},
        {"output is a directory", {"e", "@in", "@dir"}, 3, false},
        {"extra arguments are ignored", {"e", "@in", "@out", "x", "y"}, 0, true},
    };
    for (const auto& t : all_tools())
        for (const auto& r : rows) {
            SCOPED_TRACE(std::string(t.name) + ": " + r.label);
            // The last row leaves an output behind, which would make the next tool's rows fail
            // where no output may exist.
            fs::remove(out);
            std::vector<std::string> args{bin(t)};
            // A copy, since the rows are used again for each tool. "@dir/missing" loses its first
            // four characters and becomes the directory's path plus "/missing"; "@dir" alone
            // becomes the directory itself.
            for (std::string a : r.args) {
                if (a == "@in") a = in;
                else if (a == "@out") a = out;
                else if (a.rfind("@dir", 0) == 0) a = dir.string() + a.substr(4);
                args.push_back(a);
            }
            EXPECT_EQ(run_program(args), r.code);
            EXPECT_EQ(fs::exists(out), r.out_exists);
            EXPECT_TRUE(read_file(in) == sample);
        }
}

// The output path is not touched before the input is open: an existing file
// there keeps its bytes when the input is missing.
TEST_F(Cli, MissingInputLeavesAnExistingOutputAlone) {
    const fs::path out = dir / "out";
    for (const auto& t : all_tools())
        for (const char* mode : {"e", "d"}) {
            write_file(out, sample);
            EXPECT_EQ(run_program({bin(t), mode, (dir / "missing").string(), out}), 2) << t.name;
            EXPECT_TRUE(read_file(out) == sample) << t.name << " " << mode;
        }
}

TEST_F(Cli, OnlyALowercaseDFirstDecodes) {
    const fs::path plain = dir / "plain", packed = dir / "packed", out = dir / "out";
    write_file(plain, sample);
    for (const auto& t : all_tools()) {
        SCOPED_TRACE(t.name);
        const bytes enc = t.encode(sample);
        write_file(packed, enc);
        // The first character alone decides, so "dx" decodes just as "d" does.
        for (const char* mode : {"d", "decode", "dx"}) {
            EXPECT_EQ(run_program({bin(t), mode, packed, out}), 0) << mode;
            EXPECT_TRUE(read_file(out) == sample) << mode;
        }
        // Other first characters encode, a capital D included: the result must be the stream of
        // the plain file.
        for (const char* mode : {"D", "e", "x", "", "encode"}) {
            EXPECT_EQ(run_program({bin(t), mode, plain, out}), 0) << mode;
            EXPECT_TRUE(read_file(out) == enc) << mode;
        }
    }
}

TEST_F(Cli, OutputNamingTheInputIsRefused) {
    const fs::path in = dir / "in";
    fs::create_symlink(in, dir / "symlink");
    // The symbolic link can be made before its target exists, but a hard link needs the file to be
    // there.
    write_file(in, sample);
    fs::create_hard_link(in, dir / "hardlink");
    for (const auto& t : all_tools())
        for (const char* mode : {"e", "d"})
            for (const fs::path& out : {in, dir / "symlink", dir / "hardlink", dir / "." / "in"}) {
                SCOPED_TRACE(std::string(t.name) + " " + mode + " " + out.string());
                EXPECT_EQ(run_program({bin(t), mode, in, out}), 3);
                EXPECT_TRUE(read_file(in) == sample);
            }
}

TEST_F(Cli, ReadWriteAndStreamErrorsLeaveNoPartialOutput) {
    const fs::path in = dir / "in", out = dir / "out";
    write_file(in, random_input(7, 100000, shape::text_like));
    for (const auto& t : all_tools()) {
        SCOPED_TRACE(t.name);
        for (const char* mode : {"e", "d"}) {
            fs::remove(out);
            // On Linux a directory can be opened for reading and fails only at the first read,
            // hence 4 and not the 2 of a missing input.
            EXPECT_EQ(run_program({bin(t), mode, dir, out}), 4) << "directory as input, " << mode;
            EXPECT_FALSE(fs::exists(out));
            write_file(out, sample);  // an older file in the way is left as it was
            EXPECT_EQ(run_program({bin(t), mode, dir, out}), 4) << "directory as input, " << mode;
            EXPECT_TRUE(read_file(out) == sample);
            fs::remove(out);
        }
        // Writes to /dev/full fail with "no space left on device", which gives a write error in
        // both directions without filling a disk.
        if (fs::exists("/dev/full")) {
            EXPECT_EQ(run_program({bin(t), "e", in, "/dev/full"}), 5);
            write_file(dir / "packed", t.encode(read_file(in)));
            EXPECT_EQ(run_program({bin(t), "d", dir / "packed", "/dev/full"}), 5);
        }
        // A device as output is no error in itself: this run must succeed.
        EXPECT_EQ(run_program({bin(t), "e", in, "/dev/null"}), 0);
    }
}

// Streams no encoder of the tool can write: exit 6, and no output left.
TEST_F(Cli, ForeignStreamsGiveSixAndNoOutput) {
    // Each stream is paired with the tool that must reject it; a row says nothing about the other
    // tools.
    struct row {
        const char* tool;
        bytes stream;
    } rows[] = {
        {"rcnocarry", {}},
        // code 0 lies below every lower step: at once, or after a byte 0x00
        {"rcfloat", hex("00 00 00")},
        {"rcfloat", hex("00 00 00 12 34")},
        {"rcfloat", hex("00 00 01 00")},
        {"rcdouble", hex("00 00 00 00 00 00")},
        {"rcdouble", hex("00 00 00 00 00 00 AB")},
        {"rcdouble", hex("00 00 00 00 00 01 00")},
    };
    const fs::path in = dir / "in", out = dir / "out";
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.tool) + " " + to_hex(r.stream));
        const auto& t = tool_named(r.tool);
        write_file(in, r.stream);
        EXPECT_EQ(run_program({bin(t), "d", in, out}), 6);
        EXPECT_FALSE(fs::exists(out));
        // Removing the output after a failure must not extend to a device, which a run as root
        // could really delete.
        EXPECT_EQ(run_program({bin(t), "d", in, "/dev/null"}), 6);
        EXPECT_TRUE(fs::exists("/dev/null"));
    }
}

TEST_F(Cli, EmptyInputEncodesToTheEofSymbolAlone) {
    const fs::path in = dir / "in", out = dir / "out", back = dir / "back";
    write_file(in, {});
    for (const auto& t : all_tools()) {
        SCOPED_TRACE(t.name);
        // From the second tool on, both output files already exist, so these runs also replace
        // older content.
        EXPECT_EQ(run_program({bin(t), "e", in, out}), 0);
        EXPECT_TRUE(read_file(out) == t.encode({}));
        EXPECT_EQ(run_program({bin(t), "d", out, back}), 0);
        EXPECT_TRUE(read_file(back).empty());
    }
}
