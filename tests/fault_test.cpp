// Faults around the real binaries that a user meets: a full disk, an output
// path that is a directory, a link or a special file, the input named twice,
// and streams of the other tools. Each ends with its exit code, the input is
// never changed, and no partial output is left where a regular file was
// asked for.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support.hpp"

using namespace rktest;
namespace fs = std::filesystem;

namespace {

bool is_char_device(const char* p) {
    struct stat st;
    return stat(p, &st) == 0 && S_ISCHR(st.st_mode);
}

class Faults : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        char tmpl[] = "/tmp/rangekit-fault-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(dir); }
    static std::string bin(const tool_entry& t) { return std::string(RANGEKIT_BIN_DIR) + "/" + t.name; }
};

// Incompressible, so that every tool's stream is about as long as the input.
const bytes big_input = random_input(11, 100000, shape::uniform);
const bytes small_input = hex("00 FF 61 62 63 00 00 FF 10 20");

}  // namespace

// A disk that fills up: mid-way (the output is longer than stdio's buffer)
// or only at the final flush in fclose (it is shorter). Exit 5, the partial
// output removed, the input unchanged, in both directions.
TEST_F(Faults, FullDiskGivesFiveAndRemovesThePartialOutput) {
    const fs::path in = dir / "in", out = dir / "out";
    struct row {
        const char* label;
        const bytes* plain;
        rlim_t limit;
    } rows[] = {
        {"mid-way", &big_input, 20000},
        {"at the final flush", &small_input, 3},
    };
    for (const auto& t : all_tools())
        for (const auto& r : rows)
            for (const char* mode : {"e", "d"}) {
                SCOPED_TRACE(std::string(t.name) + " " + mode + " " + r.label);
                const bool decoding = mode[0] == 'd';
                const bytes input = decoding ? t.encode(*r.plain) : *r.plain;
                ASSERT_GT(decoding ? r.plain->size() : t.encode(*r.plain).size(), r.limit);
                write_file(in, input);
                write_file(out, small_input);  // an older file in the way
                spawn_options o;
                o.file_size_limit = r.limit;
                EXPECT_EQ(run_program({bin(t), mode, in, out}, o), 5);
                EXPECT_FALSE(fs::exists(out));
                EXPECT_TRUE(read_file(in) == input);
            }
}

// An output that refuses every byte ends the run at once: encoding an
// endless incompressible input (/dev/urandom) into /dev/full stops with 5
// instead of reading forever, and a decoder whose reader has gone (a closed pipe) gets 5, not
// a SIGPIPE death outside the exit codes.
TEST_F(Faults, AFailedOutputEndsTheRun) {
    if (!is_char_device("/dev/urandom") || !is_char_device("/dev/full")) GTEST_SKIP() << "no /dev/urandom or /dev/full";
    const fs::path packed = dir / "packed", status = dir / "status";
    for (const auto& t : all_tools()) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(run_program({bin(t), "e", "/dev/urandom", "/dev/full"}), 5);
        // A megabyte of output, far more than a pipe holds.
        write_file(packed, t.encode(random_input(5, 1 << 20, shape::text_like)));
        ASSERT_EQ(run_program({"/bin/bash", "-c", "\"$0\" d \"$1\" /dev/stdout | true; echo ${PIPESTATUS[0]} > \"$2\"",
                               bin(t), packed, status}),
                  0);
        const bytes st = read_file(status);
        EXPECT_EQ(std::string(st.begin(), st.end()), "5\n");
    }
}

TEST_F(Faults, OutputPathThatIsADirectoryGivesThree) {
    const fs::path in = dir / "in", sub = dir / "sub";
    fs::create_directory(sub);
    write_file(sub / "keep", small_input);
    for (const auto& t : all_tools()) {
        write_file(in, t.encode(small_input));
        for (const char* mode : {"e", "d"})
            for (const fs::path& out : {sub, dir / "sub/", dir / "missing/"}) {
                SCOPED_TRACE(std::string(t.name) + " " + mode + " " + out.string());
                EXPECT_EQ(run_program({bin(t), mode, in, out}), 3);
                EXPECT_TRUE(fs::is_directory(sub));
                EXPECT_TRUE(read_file(sub / "keep") == small_input);
                EXPECT_FALSE(fs::exists(dir / "missing"));
                EXPECT_TRUE(read_file(in) == t.encode(small_input));
            }
    }
}

// The input reached through a link, a chain of links or standard input, and
// the output naming the same file by another way: refused before the output
// is opened, so the input is never truncated.
TEST_F(Faults, InputNamedTwiceByAnyWayIsRefused) {
    const fs::path real = dir / "real";
    write_file(real, small_input);
    fs::create_symlink(real, dir / "sym");
    fs::create_symlink(dir / "sym", dir / "sym2");
    fs::create_hard_link(real, dir / "hard");
    fs::create_symlink(dir / "hard", dir / "symhard");
    const std::pair<fs::path, fs::path> rows[] = {
        {dir / "sym", real},         {dir / "hard", real},        {dir / "sym2", dir / "hard"},
        {dir / "hard", dir / "sym2"}, {dir / "symhard", dir / "sym"}, {"/dev/stdin", real},
    };
    for (const auto& t : all_tools())
        for (const char* mode : {"e", "d"})
            for (const auto& [in, out] : rows) {
                SCOPED_TRACE(std::string(t.name) + " " + mode + " " + in.string() + " -> " + out.string());
                spawn_options o;
                o.stdin_path = real.c_str();
                EXPECT_EQ(run_program({bin(t), mode, in, out}, o), 3);
                EXPECT_TRUE(read_file(real) == small_input);
                EXPECT_EQ(fs::hard_link_count(real), 2u);
                EXPECT_TRUE(fs::is_symlink(dir / "sym"));
            }
}

// After a failure, the file removed is the one written: through a symbolic
// link (the path /dev/stdout takes when standard output is redirected) it is
// where the link leads, and the link itself stays.
TEST_F(Faults, FailureThroughASymbolicLinkRemovesTheFileWritten) {
    const fs::path target = dir / "target", link = dir / "link", redirected = dir / "redirected";
    fs::create_symlink(target, link);
    for (const auto& t : all_tools())
        for (const char* mode : {"e", "d"}) {
            SCOPED_TRACE(std::string(t.name) + " " + mode);
            write_file(target, small_input);
            EXPECT_EQ(run_program({bin(t), mode, dir, link}), 4);
            EXPECT_FALSE(fs::exists(target));
            EXPECT_TRUE(fs::is_symlink(link));

            spawn_options o;
            o.stdout_path = redirected.c_str();
            EXPECT_EQ(run_program({bin(t), mode, dir, "/proc/self/fd/1"}, o), 4);
            EXPECT_FALSE(fs::exists(redirected));
        }
}

// Special files are never removed: /dev/null, and a FIFO (whose reader has
// already taken what was written: for a directory as input, the encoder's
// stream of an empty input).
//
// The test opens the FIFO's read end itself, without waiting for a writer,
// before the tool runs, and drains a FIFO given as input after it, so that a
// tool that never opens the FIFO (one that cannot run at all) fails the test
// at once instead of leaving a reader or a writer blocked for ever.
TEST_F(Faults, SpecialOutputsAreLeftAlone) {
    const fs::path fifo = dir / "fifo", in = dir / "in";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    write_file(in, big_input);
    const auto take_all = [](int fd) {  // until the end, or nothing more for now
        bytes b;
        char buf[4096];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) b.insert(b.end(), buf, buf + n);
        return b;
    };
    for (const auto& t : all_tools())
        for (const char* mode : {"e", "d"}) {
            SCOPED_TRACE(std::string(t.name) + " " + mode);
            EXPECT_EQ(run_program({bin(t), mode, dir, "/dev/null"}), 4);
            EXPECT_TRUE(is_char_device("/dev/null"));

            const int from = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(from, 0);
            EXPECT_EQ(run_program({bin(t), mode, dir, fifo}), 4);
            const bytes got = take_all(from);  // a few bytes at most, waiting in the pipe
            close(from);
            EXPECT_TRUE(got == (mode[0] == 'e' ? t.encode({}) : bytes{}));
            EXPECT_TRUE(fs::is_fifo(fifo));
        }
    // A FIFO as input is read like a file. The writer's open waits for the
    // tool's, so the tool never inherits the write end (it would wait for
    // its own end of input). Whatever the tool leaves unread (all of it, if
    // it cannot run) is drained afterwards, so that the writer always ends.
    for (const auto& t : all_tools()) {
        SCOPED_TRACE(t.name);
        std::atomic<bool> written{false};
        std::thread writer([&] {
            write_file(fifo, big_input);
            written = true;
        });
        EXPECT_EQ(run_program({bin(t), "e", fifo, dir / "packed"}), 0);
        if (!written) {
            const int rest = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            while (!written) {
                if (rest >= 0) take_all(rest);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (rest >= 0) close(rest);
        }
        writer.join();
        EXPECT_TRUE(read_file(dir / "packed") == t.encode(big_input));
    }
}

// Every tool's decoder given every tool's streams: it ends, with 0 or 6, and
// on its own streams gives the input back.
TEST(ForeignStreams, EveryDecoderEndsOnEveryToolsStreams) {
    const bytes inputs[] = {
        {},
        small_input,
        rep(3000, 0x00),
        rep(3000, 0xFF),
        all_byte_values(),
        random_input(5, 20000, shape::text_like),
        random_input(6, 20000, shape::uniform),
    };
    for (const auto& writer : all_tools())
        for (const auto& in : inputs) {
            const bytes stream = writer.encode(in);
            for (const auto& reader : all_tools()) {
                SCOPED_TRACE(std::string(writer.name) + " stream read by " + reader.name + ", " +
                             std::to_string(in.size()) + " bytes");
                const decoded d = reader.decode(stream);
                EXPECT_TRUE(d.code == 0 || d.code == 6) << d.code;
                if (&reader == &writer) {
                    EXPECT_TRUE(d.code == 0 && d.data == in);
                }
            }
        }
}
