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

#include <grp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support.hpp"

using namespace rktest;
namespace fs = std::filesystem;

namespace {

std::set<std::string> names_in(const fs::path& d) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(d)) names.insert(e.path().filename().string());
    return names;
}

constexpr uid_t NOBODY = 65534;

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

// A child process of the tests' own, for what run_program does not give: a
// file-size limit with SIGXFSZ left at its default (as `ulimit -f` in a
// shell leaves it), another user, standard output appended to, a signal
// ignored (as nohup leaves SIGHUP), and the process id to signal. Every
// other signal is at its default and none is blocked; no core file is
// written.
struct child {
    std::vector<std::string> args;
    rlim_t file_size_limit = RLIM_INFINITY;
    bool as_nobody = false;
    const char* stdout_path = nullptr;
    bool append = false;
    int ignored = 0;
};

pid_t start(const child& c) {
    std::vector<char*> argv;
    for (const auto& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, sig == c.ignored ? SIG_IGN : SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (c.file_size_limit != RLIM_INFINITY) {
        const rlimit l{c.file_size_limit, c.file_size_limit};
        setrlimit(RLIMIT_FSIZE, &l);
    }
    if (c.stdout_path) dup2(open(c.stdout_path, O_WRONLY | O_CREAT | (c.append ? O_APPEND : O_TRUNC), 0644), 1);
    if (c.as_nobody && (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0)) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
}

// The exit code, or 128 + the signal that ended the process.
int wait_for(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int run_child(const child& c) { return wait_for(start(c)); }

std::string text(const bytes& b) { return std::string(b.begin(), b.end()); }
bytes bytes_of(std::string_view s) { return bytes(s.begin(), s.end()); }

// A fresh, empty directory `d` with mode `mode`.
void fresh_dir(const fs::path& d, mode_t mode = 0755) {
    fs::remove_all(d);
    fs::create_directory(d);
    chmod(d.c_str(), mode);
}

// The bytes a process has written so far (-1 when /proc does not say).
long long bytes_written_by(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/io");
    for (std::string key; f >> key;) {
        long long v;
        if (!(f >> v)) break;
        if (key == "wchar:") return v;
    }
    return -1;
}

// Whether this build, the tools' with it, runs under AddressSanitizer, which
// sets handlers of its own for SIGSEGV, SIGBUS and SIGFPE in every program:
// a handler already set is left in place by the tools.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

// Incompressible, so that every tool's stream is about as long as the input.
const bytes big_input = random_input(11, 100000, shape::uniform);
const bytes small_input = hex("00 FF 61 62 63 00 00 FF 10 20");

}  // namespace

// A disk that fills up: mid-way (the output is longer than stdio's buffer)
// or only at the final flush in fclose (it is shorter). Exit 5, no output
// left where there was none, the input unchanged, in both directions.
TEST_F(Faults, FullDiskGivesFiveAndLeavesNoPartialOutput) {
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
                fs::remove(out);
                spawn_options o;
                o.file_size_limit = r.limit;
                EXPECT_EQ(run_program({bin(t), mode, in, out}, o), 5);
                EXPECT_FALSE(fs::exists(out));
                EXPECT_EQ(names_in(dir), std::set<std::string>{"in"});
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

// Through a symbolic link the file written is the one the link leads to,
// and the link stays: a done run replaces that file, a failed one leaves it
// as it was. /proc/self/fd/1 with standard output redirected to a file is
// that file, written through descriptor 1 and never removed.
TEST_F(Faults, ThroughASymbolicLinkTheFileItLeadsToIsWritten) {
    const fs::path target = dir / "target", link = dir / "link", redirected = dir / "redirected", in = dir / "in";
    fs::create_symlink(target, link);
    write_file(in, small_input);
    for (const auto& t : all_tools())
        for (const char* mode : {"e", "d"}) {
            SCOPED_TRACE(std::string(t.name) + " " + mode);
            write_file(target, small_input);
            EXPECT_EQ(run_program({bin(t), mode, dir, link}), 4);
            EXPECT_TRUE(read_file(target) == small_input);
            EXPECT_TRUE(fs::is_symlink(link));

            spawn_options o;
            o.stdout_path = redirected.c_str();
            EXPECT_EQ(run_program({bin(t), mode, dir, "/proc/self/fd/1"}, o), 4);
            EXPECT_TRUE(fs::exists(redirected));
        }
    for (const auto& t : all_tools()) {
        SCOPED_TRACE(t.name);
        fs::remove(target);  // a link that leads nowhere yet
        EXPECT_EQ(run_program({bin(t), "e", in, link}), 0);
        EXPECT_TRUE(read_file(target) == t.encode(small_input));
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(run_program({bin(t), "e", dir / "link", link}), 3);  // the input itself, by the link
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

// A run that fails leaves the output path as it was: an existing file keeps
// its bytes and its mode, no file appears where there was none, and no
// temporary file is left beside it. Exit 4 (a directory as input), 5 (a
// file-size limit, with SIGXFSZ at its default as `ulimit -f` leaves it:
// mid-way and at the final flush) and 6 (a stream the tool cannot have
// written).
TEST_F(Faults, AFailedRunLeavesTheOutputAsItWas) {
    const fs::path in = dir / "in", w = dir / "w", out = w / "out";
    const bytes old = bytes_of("KEEP\n");
    struct row {
        const char* label;
        const char* only_tool;  // null: every tool
        const char* mode;
        const bytes* plain;  // encoded first when decoding; null: the directory as input
        bytes stream;        // decoding a given stream instead
        rlim_t limit;
        int code;
    } rows[] = {
        {"a directory as input, encoding", nullptr, "e", nullptr, {}, RLIM_INFINITY, 4},
        {"a directory as input, decoding", nullptr, "d", nullptr, {}, RLIM_INFINITY, 4},
        {"a file-size limit mid-way, encoding", nullptr, "e", &big_input, {}, 20000, 5},
        {"a file-size limit mid-way, decoding", nullptr, "d", &big_input, {}, 20000, 5},
        {"a file-size limit at the final flush", nullptr, "e", &small_input, {}, 3, 5},
        {"a stream rcnocarry cannot have written", "rcnocarry", "d", nullptr, {}, RLIM_INFINITY, 6},
        {"a stream rcfloat cannot have written", "rcfloat", "d", nullptr, hex("00 00 01 00"), RLIM_INFINITY, 6},
        {"a stream rcdouble cannot have written", "rcdouble", "d", nullptr, hex("00 00 00 00 00 01 00"), RLIM_INFINITY, 6},
    };
    for (const auto& t : all_tools())
        for (const auto& r : rows) {
            if (r.only_tool && std::string_view(r.only_tool) != t.name) continue;
            const bool decoding = r.mode[0] == 'd';
            fs::path input = dir;
            if (r.plain || r.only_tool) {
                write_file(in, r.plain ? (decoding ? t.encode(*r.plain) : *r.plain) : r.stream);
                input = in;
            }
            for (bool existing : {true, false}) {
                SCOPED_TRACE(std::string(t.name) + ": " + r.label + (existing ? ", over an existing file" : ""));
                fresh_dir(w);
                if (existing) {
                    write_file(out, old);
                    chmod(out.c_str(), 0640);
                }
                EXPECT_EQ(run_child({{bin(t), r.mode, input, out}, r.limit}), r.code);
                if (existing) {
                    EXPECT_EQ(text(read_file(out)), text(old));
                    struct stat st {};
                    stat(out.c_str(), &st);
                    EXPECT_EQ(st.st_mode & 07777, 0640u);
                    EXPECT_EQ(names_in(w), std::set<std::string>{"out"});
                } else {
                    EXPECT_EQ(names_in(w), std::set<std::string>{});
                }
            }
        }
}

// An output that names the file open as standard output is written through
// descriptor 1 as it is: `>>` appends, a shell's sequence of commands keeps
// its order, and after a failure nothing is removed. By every name that leads
// there: /dev/stdout, /dev/fd/1, /proc/self/fd/1 and the file's own path.
TEST_F(Faults, StandardOutputIsWrittenAsItIs) {
    const fs::path in = dir / "in", packed = dir / "packed", log = dir / "log";
    write_file(in, big_input);
    const std::string header = "header\n";
    for (const auto& t : all_tools()) {
        const bytes stream = t.encode(big_input);
        write_file(packed, stream);
        for (const std::string& name : std::vector<std::string>{"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", log}) {
            SCOPED_TRACE(std::string(t.name) + " writing " + name);
            write_file(log, bytes_of(header));
            EXPECT_EQ(run_child({.args = {bin(t), "e", in, name}, .stdout_path = log.c_str(), .append = true}), 0);
            EXPECT_TRUE(read_file(log) == cat(bytes_of(header), stream));

            write_file(log, bytes_of(header));
            EXPECT_EQ(run_child({.args = {bin(t), "e", dir, name}, .stdout_path = log.c_str(), .append = true}), 4);
            EXPECT_TRUE(read_file(log) == cat(bytes_of(header), t.encode({})));  // kept, and told by the exit code

            EXPECT_EQ(run_child({{"/bin/sh", "-c", "{ echo header; \"$0\" d \"$1\" " + name + "; echo footer; } > \"$2\"",
                                  bin(t), packed, log}}),
                      0);
            EXPECT_TRUE(read_file(log) == cat(cat(bytes_of(header), big_input), bytes_of("footer\n")));
        }
    }
}

// A signal in the middle of a run (an input that is still being written,
// through a FIFO) whose default action ends the process: the process ends by
// that signal, the old output is as it was and the temporary file is gone.
// Every such signal but SIGKILL (SIGPIPE and SIGXFSZ are ignored by the
// tools, so that the write fails with 5), for one tool, since the handling
// is the output's and the same for all; SIGINT, SIGTERM and SIGHUP for every
// tool. A signal ignored when the tool starts (nohup) stays ignored: the run
// goes on to the end and is done. Where a signal does not exist (under an
// emulator that keeps some for itself), or a sanitizer handles it, the test
// says which and is skipped.
TEST_F(Faults, ASignalMidRunLeavesTheOutputAsItWas) {
    const fs::path fifo = dir / "fifo", w = dir / "w", out = w / "out";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const bytes old = bytes_of("KEEP\n");
    const bytes input = random_input(21, 1 << 20, shape::uniform);
    signal(SIGPIPE, SIG_IGN);  // a writer of the FIFO whose reader has died
    struct row {
        std::string label;
        int sig;
        bool every_tool = false;
        bool ignored = false;
    };
    std::vector<row> rows = {
        {"SIGINT", SIGINT, true},     {"SIGTERM", SIGTERM, true},     {"SIGHUP", SIGHUP, true},
        {"SIGQUIT", SIGQUIT},         {"SIGILL", SIGILL},             {"SIGTRAP", SIGTRAP},
        {"SIGABRT", SIGABRT},         {"SIGBUS", SIGBUS},             {"SIGFPE", SIGFPE},
        {"SIGUSR1", SIGUSR1},         {"SIGSEGV", SIGSEGV},           {"SIGUSR2", SIGUSR2},
        {"SIGALRM", SIGALRM},         {"SIGSTKFLT", SIGSTKFLT},       {"SIGXCPU", SIGXCPU},
        {"SIGVTALRM", SIGVTALRM},     {"SIGPROF", SIGPROF},           {"SIGPOLL", SIGPOLL},
        {"SIGPWR", SIGPWR},           {"SIGSYS", SIGSYS},             {"SIGRTMIN", SIGRTMIN},
        {"SIGRTMIN+1", SIGRTMIN + 1}, {"SIGRTMAX", SIGRTMAX},
        {"SIGHUP, ignored", SIGHUP, true, true}, {"SIGQUIT, ignored", SIGQUIT, false, true},
    };
    std::vector<std::string> not_sent;
    for (const auto& t : all_tools())
        for (const auto& r : rows) {
            if (!r.every_tool && std::string_view(t.name) != "rc32") continue;
            if (sanitized && (r.sig == SIGSEGV || r.sig == SIGBUS || r.sig == SIGFPE)) {
                not_sent.push_back(r.label + " (the sanitizer's)");
                continue;
            }
            SCOPED_TRACE(std::string(t.name) + " " + r.label);
            fresh_dir(w);
            write_file(out, old);
            const pid_t pid = start({.args = {bin(t), "e", fifo, out}, .ignored = r.ignored ? r.sig : 0});
            const int fd = open(fifo.c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            // Feed it until it has written a buffer or two of its output.
            std::size_t fed = 0;
            const auto feed = [&](bool all) {
                while (fed < input.size() && (all || bytes_written_by(pid) < (1 << 17))) {
                    const ssize_t n = write(fd, input.data() + fed, std::min<std::size_t>(4096, input.size() - fed));
                    if (n <= 0) break;
                    fed += static_cast<std::size_t>(n);
                }
            };
            feed(false);
            EXPECT_LT(fed, input.size()) << "the run should still be going";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (kill(pid, r.sig) != 0) {
                // No such signal here (an emulator keeps some real-time
                // signals for itself): the tool is ended, and the row told.
                EXPECT_EQ(errno, EINVAL) << std::strerror(errno);
                not_sent.push_back(r.label);
                kill(pid, SIGKILL);
                wait_for(pid);
                close(fd);
                continue;
            }
            if (r.ignored) {
                feed(true);
                close(fd);
                EXPECT_EQ(wait_for(pid), 0);
                EXPECT_TRUE(read_file(out) == t.encode(input));
            } else {
                EXPECT_EQ(wait_for(pid), 128 + r.sig);
                close(fd);
                EXPECT_EQ(text(read_file(out)), text(old));
            }
            EXPECT_EQ(names_in(w), std::set<std::string>{"out"});
        }
    signal(SIGPIPE, SIG_DFL);
    if (!not_sent.empty())
        GTEST_SKIP() << "no such signal here, or the sanitizer's own handler, so not tested: " << not_sent.front()
                     << (not_sent.size() > 1 ? ", ..." : "");
}

// Where the output cannot simply be replaced. Another hard link of the
// output keeps the old content, whatever the run does. In a sticky
// directory, over a file of another user that this user may write (the
// rename is refused there), a done run rewrites the file and a failed one
// leaves it as it was. In a directory this user may not write, holding a file
// this user may, the file is written in place and a failed run leaves it
// empty rather than partial. Each done run, and each failed one (a file-size
// limit mid-way: exit 5), leaves no other file behind.
TEST_F(Faults, HardLinksStickyAndUnwritableDirectories) {
    const fs::path in = dir / "in", p = dir / "p", out = p / "out", other = p / "other";
    chmod(dir.c_str(), 0755);
    write_file(in, big_input);
    chmod(in.c_str(), 0644);
    const bytes old = bytes_of("KEEP\n");
    enum class where { hard_link, sticky, unwritable };
    struct row {
        const char* label;
        where w;
        bool as_nobody;
    } rows[] = {
        {"a hard link", where::hard_link, false},
        {"a sticky directory, a file of another user", where::sticky, true},
        {"an unwritable directory, a writable file", where::unwritable, true},
    };
    std::vector<std::string> not_run;
    for (const auto& r : rows) {
        if (r.as_nobody && geteuid() != 0) {
            not_run.push_back(r.label);
            continue;
        }
        for (const auto& t : all_tools())
            for (bool done : {true, false}) {
                SCOPED_TRACE(std::string(t.name) + ": " + r.label + (done ? ", done" : ", failed"));
                fresh_dir(p);
                write_file(out, old);
                std::set<std::string> names{"out"};
                if (r.w == where::hard_link) {
                    fs::create_hard_link(out, other);
                    names.insert("other");
                } else {
                    chmod(out.c_str(), 0666);
                    chmod(p.c_str(), r.w == where::sticky ? 01777 : 0555);
                }
                child c{{bin(t), "e", in, out}, done ? RLIM_INFINITY : 20000, r.as_nobody};
                EXPECT_EQ(run_child(c), done ? 0 : 5);
                if (done) {
                    EXPECT_TRUE(read_file(out) == t.encode(big_input));
                } else if (r.w == where::unwritable) {
                    EXPECT_EQ(fs::file_size(out), 0u);
                } else {
                    EXPECT_EQ(text(read_file(out)), text(old));
                }
                if (r.w == where::hard_link) {
                    EXPECT_EQ(text(read_file(other)), text(old));
                }
                EXPECT_EQ(names_in(p), names);
            }
    }
    if (!not_run.empty()) GTEST_SKIP() << "not root, so no file of another user: not run: " << not_run.front() << ", ...";
}

// A sticky directory over a file of another user that this user may write,
// where the rename is refused and the finished file is copied in place: the
// old content is replaced only once the room for the new is reserved in the
// file. On a small file system, a new content that fits beside the old (as
// the temporary file) but not in place of it fails with 5 and leaves the old
// file as it was, byte for byte; one that fits is written, keeping the
// file's owner and mode. On a file system without fallocate (ext2) nothing
// can be reserved: 5, and the old file as it was. Needs root (for the other
// user and the mounts), and for ext2 mkfs.ext2 and a loop device.
TEST_F(Faults, ACopyInPlaceThatCannotFitLeavesTheOldFile) {
    if (geteuid() != 0) GTEST_SKIP() << "not root: no file of another user, no small file system to fill";
    const fs::path mnt = dir / "mnt", in = dir / "in", out = mnt / "shared", img = dir / "img";
    chmod(dir.c_str(), 0755);
    fs::create_directory(mnt);
    spawn_options quiet;
    quiet.stdout_path = quiet.stderr_path = "/dev/null";
    struct row {
        const char* label;
        std::size_t old_length, length;
        int code;
    };
    struct file_system {
        const char* label;
        std::vector<std::string> make, mount;
        std::vector<row> rows;
    } systems[] = {
        {"a 1 MiB tmpfs",
         {},
         {"/bin/mount", "-t", "tmpfs", "-o", "size=1m", "none", mnt},
         {{"longer, no room for it in place", 300000, 600000, 5},
          {"shorter", 300000, 200000, 0},
          {"longer, room for it", 300000, 350000, 0}}},
        {"ext2, without fallocate",
         {"/sbin/mkfs.ext2", "-q", "-F", img},
         {"/bin/mount", "-o", "loop", img, mnt},
         {{"shorter, and room for it", 3000, 2000, 5}}},
    };
    std::vector<std::string> not_run;
    for (const auto& f : systems) {
        if (f.make.size() > 0) {
            write_file(img, {});
            fs::resize_file(img, 8 << 20);
        }
        if ((f.make.size() > 0 && run_program(f.make, quiet) != 0) || run_program(f.mount, quiet) != 0) {
            not_run.push_back(f.label);
            continue;
        }
        struct unmount {
            fs::path at;
            ~unmount() { run_program({"/bin/umount", at}); }
        } unmounter{mnt};
        chmod(mnt.c_str(), 01777);
        for (const auto& t : all_tools())
            for (const auto& r : f.rows) {
                SCOPED_TRACE(std::string(t.name) + ": " + f.label + ", " + r.label);
                const bytes old = random_input(51, r.old_length, shape::uniform);
                const bytes input = random_input(52, r.length, shape::uniform);
                write_file(in, input);
                chmod(in.c_str(), 0644);
                write_file(out, old);
                chmod(out.c_str(), 0666);
                EXPECT_EQ(run_child({{bin(t), "e", in, out}, RLIM_INFINITY, true}), r.code);
                EXPECT_TRUE(read_file(out) == (r.code == 0 ? t.encode(input) : old));
                struct stat st {};
                stat(out.c_str(), &st);
                EXPECT_EQ(st.st_uid, 0u);
                EXPECT_EQ(st.st_mode & 07777, 0666u);
                std::set<std::string> names = names_in(mnt);
                names.erase("lost+found");
                EXPECT_EQ(names, std::set<std::string>{"shared"});
            }
    }
    if (!not_run.empty())
        GTEST_SKIP() << "could not make and mount " << not_run.front() << (not_run.size() > 1 ? ", ..." : "")
                     << ": not run there";
}

// A signal that arrives while the finished file is copied in place (in a
// sticky directory, over a file of another user) waits for the copy: the
// process then ends by it, with the whole new content in place and no
// temporary file left. At the output's first change, which the copy in place
// makes, the tool is stopped (SIGSTOP, which nothing holds off), and the
// signal sent and the tool let go only when it was stopped mid-copy (the
// output neither old nor new); a run that got further first is tried again,
// up to five times. Where none could be stopped mid-copy (a slow emulator),
// the test says so and is skipped. Needs root, for the other user.
TEST_F(Faults, ASignalDuringTheCopyInPlaceWaitsForIt) {
    if (geteuid() != 0) GTEST_SKIP() << "not root, so no file of another user: the copy in place is not tested";
    const fs::path in = dir / "in", p = dir / "p", out = p / "out";
    chmod(dir.c_str(), 0755);
    const bytes input = random_input(61, 4 << 20, shape::uniform);
    write_file(in, input);
    chmod(in.c_str(), 0644);
    const tool_entry& t = all_tools().front();
    const bytes stream = t.encode(input);
    std::vector<std::string> not_caught;
    for (int sig : {SIGINT, SIGQUIT}) {
        SCOPED_TRACE(std::string(t.name) + " " + strsignal(sig));
        bool caught = false;
        for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
            fresh_dir(p, 01777);
            write_file(out, bytes_of("KEEP\n"));
            chmod(out.c_str(), 0666);
            const int watch = inotify_init1(IN_CLOEXEC);
            ASSERT_GE(watch, 0);
            ASSERT_GE(inotify_add_watch(watch, out.c_str(), IN_MODIFY), 0);
            const pid_t pid = start({{bin(t), "e", in, out}, RLIM_INFINITY, true});
            pollfd pf{watch, POLLIN, 0};
            const bool changed = poll(&pf, 1, 60000) == 1;
            close(watch);
            kill(pid, SIGSTOP);
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
            EXPECT_TRUE(changed) << "the output never changed";
            if (WIFSTOPPED(status)) {
                const bytes now = read_file(out);
                caught = now != stream && now != bytes_of("KEEP\n");
                if (caught) kill(pid, sig);
                kill(pid, SIGCONT);
                EXPECT_EQ(wait_for(pid), caught ? 128 + sig : 0);
            } else {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            }
            EXPECT_TRUE(read_file(out) == stream);
            EXPECT_EQ(names_in(p), std::set<std::string>{"out"});
        }
        if (!caught) not_caught.push_back(strsignal(sig));
    }
    if (!not_caught.empty())
        GTEST_SKIP() << "no run could be stopped in the middle of its copy, so not tested: " << not_caught.front()
                     << (not_caught.size() > 1 ? ", ..." : "");
}

// A symbolic link in a sticky world-writable directory (such as /tmp) is
// followed only when it belongs to the caller or to the directory's owner,
// as the kernel's fs.protected_symlinks has it (whatever that is set to
// here): root writing through a link another user planted there to a 0600
// file of root's gets 3, and the file, the link and the directory stay as
// they were; at every link of a chain. Links in other directories, and those
// the rule allows, are followed. Needs root, for links of another user.
TEST_F(Faults, ALinkPlantedInAStickyDirectoryIsNotFollowed) {
    if (geteuid() != 0) GTEST_SKIP() << "not root, so no link of another user: the sticky link rule is not tested";
    const fs::path in = dir / "in", victim = dir / "victim", secret = victim / "secret", stk = dir / "stk",
                   link = stk / "out", plain = dir / "plain", chained = plain / "out";
    chmod(dir.c_str(), 0755);
    write_file(in, small_input);
    chmod(in.c_str(), 0644);
    fs::create_directory(victim);
    const bytes kept = bytes_of("secret\n");
    struct row {
        const char* label;
        mode_t dir_mode;
        uid_t dir_owner, link_owner;
        bool as_nobody;
        bool chain;  // through a link in a plain directory, to the link in stk
        int code;
    } rows[] = {
        {"another user's link in a sticky world-writable directory", 01777, 0, NOBODY, false, false, 3},
        {"the same, reached through a link of root's elsewhere", 01777, 0, NOBODY, false, true, 3},
        {"the caller's own link", 01777, 0, 0, false, false, 0},
        {"a link of the directory's owner", 01777, NOBODY, NOBODY, false, false, 0},
        {"a link of another user in a directory that is not sticky", 0777, 0, NOBODY, false, false, 0},
        {"a link of another user in a sticky directory only its owner writes", 01755, 0, NOBODY, false, false, 0},
        {"another user's link, for that user", 01777, 0, NOBODY, true, false, 0},
    };
    for (const auto& t : all_tools())
        for (const auto& r : rows) {
            SCOPED_TRACE(std::string(t.name) + ": " + r.label);
            fresh_dir(stk, r.dir_mode);
            ASSERT_EQ(chown(stk.c_str(), r.dir_owner, r.dir_owner == 0 ? 0 : NOBODY), 0);
            write_file(secret, kept);
            chmod(secret.c_str(), r.as_nobody ? 0666 : 0600);
            fs::create_symlink(secret, link);
            ASSERT_EQ(lchown(link.c_str(), r.link_owner, r.link_owner == 0 ? 0 : NOBODY), 0);
            fresh_dir(plain);
            fs::create_symlink(link, chained);
            EXPECT_EQ(run_child({{bin(t), "e", in, r.chain ? chained : link}, RLIM_INFINITY, r.as_nobody}), r.code);
            if (r.code == 0)
                EXPECT_TRUE(read_file(secret) == t.encode(small_input));
            else
                EXPECT_EQ(text(read_file(secret)), text(kept));
            EXPECT_TRUE(fs::is_symlink(link));
            EXPECT_EQ(names_in(stk), std::set<std::string>{"out"});
            EXPECT_EQ(names_in(victim), std::set<std::string>{"secret"});
        }
}

// The same block device as input and output, by its own node, another node
// of the same device or a link: refused with 3 before anything is written.
TEST_F(Faults, TheSameBlockDeviceIsRefused) {
    const fs::path img = dir / "img", devname = dir / "devname";
    const bytes content = random_input(31, 1 << 18, shape::uniform);
    write_file(img, content);
    const char* losetup = fs::exists("/usr/sbin/losetup") ? "/usr/sbin/losetup" : "/sbin/losetup";
    spawn_options so;
    so.stdout_path = devname.c_str();
    so.stderr_path = "/dev/null";
    if (geteuid() != 0 || !fs::exists(losetup) || run_program({losetup, "-f", "--show", img}, so) != 0)
        GTEST_SKIP() << "no loop device can be set up here (needs root and losetup): the same block device is not tested";
    std::string dev = text(read_file(devname));
    while (!dev.empty() && dev.back() == '\n') dev.pop_back();
    struct detach {
        const char* losetup;
        std::string dev;
        ~detach() { run_program({losetup, "-d", dev}); }
    } detacher{losetup, dev};
    struct stat st {};
    ASSERT_EQ(stat(dev.c_str(), &st), 0);
    ASSERT_TRUE(S_ISBLK(st.st_mode));
    const fs::path alias = dir / "alias", link = dir / "link";
    ASSERT_EQ(mknod(alias.c_str(), S_IFBLK | 0600, st.st_rdev), 0);
    fs::create_symlink(dev, link);
    const std::pair<std::string, std::string> rows[] = {
        {dev, dev}, {dev, alias}, {alias, dev}, {link, alias}, {dev, link},
    };
    for (const auto& t : all_tools())
        for (const char* mode : {"e", "d"})
            for (const auto& [from, to] : rows) {
                SCOPED_TRACE(std::string(t.name) + " " + mode + " " + from + " -> " + to);
                EXPECT_EQ(run_program({bin(t), mode, from, to}), 3);
            }
    bytes now = read_file(dev);
    now.resize(std::min(now.size(), content.size()));
    EXPECT_TRUE(now == content);
}

// rctrace stops as soon as its window is shown when nothing else needs the
// run (a stream of zero bytes decodes to an endless output); a reader that
// goes away, or a full disk under its standard output, ends it with 5 and
// leaves its -o output as it was.
TEST_F(Faults, TraceStopsAfterItsWindowAndWhenItsReaderGoes) {
    const fs::path big = dir / "big", zeros = dir / "zeros", w = dir / "w", out = w / "out", trace = dir / "trace";
    write_file(big, random_input(41, 1 << 20, shape::uniform));
    write_file(zeros, rep(1000, 0x00));
    const std::string rctrace = std::string(RANGEKIT_BIN_DIR) + "/rctrace";
    const bytes old = bytes_of("KEEP\n");
    struct row {
        const char* label;
        std::string script;  // $0 rctrace, $1 the input, $2 -o, $3 the trace
        const fs::path* input;
        int code;
    } rows[] = {
        {"a window of an endless decoding", "timeout 20 \"$0\" rc64 d \"$1\" --count 5 > \"$3\"", &zeros, 0},
        {"a window and -o", "\"$0\" rc32 e \"$1\" --count 5 -o \"$2\" > \"$3\"", &big, 0},
        {"a reader that goes away", "\"$0\" rc32 e \"$1\" -o \"$2\" | head -c 10 > /dev/null; exit ${PIPESTATUS[0]}", &big,
         5},
        {"a reader that goes away, no -o", "\"$0\" acbits d \"$1\" | head -c 10 > /dev/null; exit ${PIPESTATUS[0]}", &zeros, 5},
        {"a full disk under the trace", "\"$0\" rc32 e \"$1\" -o \"$2\" > /dev/full", &big, 5},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        fresh_dir(w);
        write_file(out, old);
        const auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(run_child({{"/bin/bash", "-c", r.script, rctrace, *r.input, out, trace}}), r.code);
        if (r.code == 0 && r.input == &zeros) {
            EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
            std::istringstream lines(text(read_file(trace)));
            std::vector<std::string> positions;
            for (std::string l; std::getline(lines, l);) {
                std::istringstream words(l);
                std::string first;
                if (words >> first && first.find_first_not_of("0123456789") == std::string::npos)
                    positions.push_back(first);
            }
            EXPECT_EQ(positions, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
        }
        if (r.code == 0 && r.input == &big) {
            EXPECT_TRUE(read_file(out) == tool_named("rc32").encode(read_file(big)));
        }
        if (r.code != 0) {
            EXPECT_EQ(text(read_file(out)), text(old));
        }
        EXPECT_EQ(names_in(w), std::set<std::string>{"out"});
    }
}

// rcbench on an input it cannot read (a directory) says so and stops with
// 1 before measuring; a CSV it cannot write is a failure (4), not a line
// that claims it was written. Either way its temporary directory is gone.
TEST_F(Faults, BenchRefusesWhatItCannotReadOrWrite) {
    const fs::path tmp = dir / "tmp", small = dir / "small", sub = dir / "sub", err = dir / "err";
    fs::create_directory(tmp);
    fs::create_directory(sub);
    write_file(small, small_input);
    const std::string rcbench = std::string(RANGEKIT_BIN_DIR) + "/bench/rcbench";
    const std::vector<std::string> quick = {rcbench, "--runs", "1", "--no-peers", "--no-chart", "--tools", "rc32",
                                            "--quiet"};
    struct row {
        const char* label;
        std::vector<std::string> args;
        int code;
        std::string said;  // on stderr
    } rows[] = {
        {"a directory as input", {"--csv", dir / "x.csv", sub}, 1, sub.string()},
        {"a CSV on a full disk", {"--csv", "/dev/full", small}, 4, "/dev/full"},
        {"a CSV in a missing directory", {"--csv", dir / "no" / "x.csv", small}, 4, "x.csv"},
    };
    const char* was = std::getenv("TMPDIR");
    const std::string saved = was ? was : "";
    setenv("TMPDIR", tmp.c_str(), 1);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        std::vector<std::string> args = quick;
        args.insert(args.end(), r.args.begin(), r.args.end());
        spawn_options o;
        o.stdout_path = "/dev/null";
        o.stderr_path = err.c_str();
        EXPECT_EQ(run_program(args, o), r.code);
        EXPECT_NE(text(read_file(err)).find(r.said), std::string::npos) << text(read_file(err));
        EXPECT_EQ(names_in(tmp), std::set<std::string>{});
    }
    if (was)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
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
