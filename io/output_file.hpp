// The files of a run: the input named twice, and the output, written so that
// no run destroys or damages a file it should not touch (docs/output-files.md
// says all of it for the user).
//
// A regular output is written to a new temporary file created exclusively
// beside it, in the directory the output's name leads to (through any
// symbolic links of the last component: the file replaced is the one the
// link leads to, and the link stays). Only when the last byte is written and
// the file closed without error is it renamed over the output; before that
// moment the old file, if any, is untouched, and after a failure (or a
// signal whose default action would end the process) the temporary file is
// removed, relative to the directory held open since it was made, and
// nothing else. The new file gets the permission bits of the one it replaces
// (and its owner and group where the process may give them; otherwise no
// set-user-ID or set-group-ID bit), and a new output what a plain create
// gives: 0666 less the umask. Other hard links of a replaced file keep the
// old content. Nothing is synced to the disk: the rename protects against
// failed runs, not against a machine that stops at that moment.
//
// The links of the last component are followed here, not by the kernel, so
// the kernel's rule for links in sticky world-writable directories (such as
// /tmp) is applied here, whatever fs.protected_symlinks says: such a link is
// followed only when it belongs to the caller or to the directory's owner.
//
// Fallbacks, where the replacement cannot be done:
//   - no file can be created beside the output (a directory the user may not
//     write, holding a file the user may): the file is written in place, as
//     a plain open for writing would, and emptied after a failure;
//   - the rename is refused (a sticky directory, a file of another user):
//     the finished temporary file is copied into the output in place, once
//     the room for it is reserved in the output itself, with the ending
//     signals held off; where no room can be reserved, the run fails and the
//     old file is left as it was.
// An output that names the file open on descriptor 1 (/dev/stdout,
// /dev/fd/1, or any other name of that file) is written through descriptor 1
// as it is: not reopened, not truncated (so >> appends), and never removed or
// emptied. Other special files (/dev/null, pipes, terminals, devices) are
// opened and written and are never removed either.
//
// One output is open at a time in a process; the state the signal handler
// needs is static, and the handler does only async-signal-safe calls. The
// ending signals are held off in the calling thread only: a program with
// other threads keeps them blocked in those, so that they come to this one.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace rk {

// Whether `path` names the file that `in` reads, through any link: the same
// regular file, or the same block device (by its device number, whichever
// node names it). Writing such an output would destroy the input.
inline bool names_input(std::FILE* in, const char* path) {
    struct stat si, so;
    if (!in || fstat(fileno(in), &si) != 0 || stat(path, &so) != 0) return false;
    if (S_ISREG(si.st_mode)) return S_ISREG(so.st_mode) && si.st_dev == so.st_dev && si.st_ino == so.st_ino;
    if (S_ISBLK(si.st_mode)) return S_ISBLK(so.st_mode) && si.st_rdev == so.st_rdev;
    return false;
}

namespace output_detail {

// What a signal must undo: the temporary file to remove (by its name in the
// directory held open, and only while that name still leads to the file
// made: so a handler entered from a crash, over memory the crash may have
// damaged, removes nothing else) and the file written in place to empty.
// Every change is made with the ending signals held off.
struct undo_state {
    volatile std::sig_atomic_t remove_temp = 0;
    volatile std::sig_atomic_t dir_fd = -1;
    volatile std::sig_atomic_t empty_fd = -1;
    dev_t temp_dev = 0;
    ino_t temp_ino = 0;
    char temp_name[NAME_MAX + 1] = {};
};
inline undo_state undo;

// The signals whose default action ends the process, less SIGKILL (which
// nothing can catch) and SIGPIPE and SIGXFSZ (ignored instead: a write to a
// pipe whose reader has gone, or past the file-size limit, then fails, and
// the run ends with exit 5). The faults a crash raises (SIGSEGV, SIGBUS,
// SIGILL, SIGFPE, SIGABRT from abort, SIGSYS from a seccomp filter) are among
// them: the handler's work is two system calls on state it checks against
// the file system, the process still ends by the signal, with its core dump,
// and a crash is no reason to leave a temporary file behind. A stack
// overflow's SIGSEGV finds no stack to run the handler on, and the kernel
// ends the process at once. The real-time signals are added at run time.
inline constexpr int ending_signals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1,
    SIGSEGV, SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};

// All of them as a set, with the real-time signals from SIGRTMIN (those
// below it belong to the C library).
inline const sigset_t& ending_set() {
    static sigset_t set;
    static bool made = false;
    if (!made) {
        sigemptyset(&set);
        for (int sig : ending_signals) sigaddset(&set, sig);
        for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
        made = true;
    }
    return set;
}

// Undoes what the run has begun, then ends the process by the same signal:
// its default action is put back and the signal let through (the other
// ending signals stay held until the process is gone).
inline void on_ending_signal(int sig) {
    const int saved = errno;
    struct stat st;
    if (undo.remove_temp && fstatat(undo.dir_fd, undo.temp_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        st.st_dev == undo.temp_dev && st.st_ino == undo.temp_ino)
        unlinkat(undo.dir_fd, undo.temp_name, 0);
    if (undo.empty_fd >= 0) (void)!ftruncate(undo.empty_fd, 0);
    undo.remove_temp = 0;
    undo.empty_fd = -1;
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    errno = saved;
    raise(sig);
}

// Handlers for the signals that end a run, where the program has set none
// and the signal is not ignored (nohup, a background job, a parent that
// ignores SIGQUIT): an ignored signal stays ignored, another program's
// handler stays in place. While the handler runs, the other ending signals
// wait.
inline void install_handlers() {
    static bool done = false;
    if (done) return;
    done = true;
    const sigset_t& all = ending_set();
    struct sigaction sa {};
    sa.sa_handler = &on_ending_signal;
    sa.sa_mask = all;
    // Each handler is set, and what was there put back unless it was the
    // default: one system call a signal, where asking first would take two.
    // The signals are held meanwhile, so that none meets the handler it
    // should not (one that comes in, ignored, is discarded as it is ignored
    // again).
    sigset_t before;
    sigprocmask(SIG_BLOCK, &all, &before);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&all, sig) != 1) continue;
        struct sigaction old {};
        if (sigaction(sig, &sa, &old) == 0 && ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL))
            sigaction(sig, &old, nullptr);
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
}

// Holds the ending signals off while the undo state and the files change
// together; release_signals puts back the mask hold_signals saved.
inline void hold_signals(sigset_t& old) { sigprocmask(SIG_BLOCK, &ending_set(), &old); }
inline void release_signals(const sigset_t& old) { sigprocmask(SIG_SETMASK, &old, nullptr); }

// The same for a block that calls only functions that cannot unwind: a
// guard object around a call that may (openat, as a cancellation point, is
// one) would need unwinding tables for its destructor, and with them the
// C++ runtime library in every tool, loaded at every start.
struct signals_held {
    sigset_t old;
    signals_held() { hold_signals(old); }
    ~signals_held() { release_signals(old); }
    signals_held(const signals_held&) = delete;
    signals_held& operator=(const signals_held&) = delete;
};

inline bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the link `link`, found in the directory `dir`, may be followed, by
// the kernel's rule for fs.protected_symlinks: a link in a sticky
// world-writable directory, where anyone may plant one to make the caller
// write a file of the caller's, is followed only when it belongs to the
// caller or to the directory's owner.
inline bool may_follow(int dir, const struct stat& link) {
    if (link.st_uid == geteuid()) return true;
    struct stat d;
    if (fstat(dir, &d) != 0) return false;
    if ((d.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
    return d.st_uid == link.st_uid;
}

enum class located {
    found,    // dir_fd and name hold the directory and the last component
    plain,    // no plain last component: left to a plain open
    refused,  // a link that may not be followed (errno EACCES)
};

// The directory and the last component that `path` leads to, following
// symbolic links in the last component (relative ones from the link's own
// directory) where may_follow allows; the kernel follows those of the
// directories on the way, by its own rules. `plain` when the path has no
// plain last component (it ends in "/", "." or ".."), a directory on the way
// cannot be opened, or the links go on too long: such an output is left to a
// plain open, which then fails or names a special file.
inline located locate(const char* path, int& dir_fd, char (&name)[NAME_MAX + 1]) {
    static char buf[PATH_MAX], link[PATH_MAX];
    if (std::strlen(path) >= sizeof buf) return located::plain;
    std::strcpy(buf, path);
    int base = AT_FDCWD;
    located r = located::plain;
    // As many links as the kernel follows in one lookup (40), so that every
    // chain a plain open would follow is followed here: only a longer one is
    // left to that open, which refuses it.
    for (int links = 0; links <= 40; ++links) {
        char* slash = std::strrchr(buf, '/');
        const char* last = slash ? slash + 1 : buf;
        const std::size_t n = std::strlen(last);
        if (n == 0 || n > NAME_MAX || std::strcmp(last, ".") == 0 || std::strcmp(last, "..") == 0) break;
        std::memcpy(name, last, n + 1);
        const char* dir = ".";
        if (slash == buf) {
            dir = "/";
        } else if (slash) {
            *slash = 0;
            dir = buf;
        }
        const int fd = openat(base, dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (base != AT_FDCWD) close(base);
        if (fd < 0) return located::plain;
        base = fd;
        struct stat st;
        if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
            dir_fd = fd;
            return located::found;
        }
        if (!may_follow(fd, st)) {
            r = located::refused;
            break;
        }
        const ssize_t len = readlinkat(fd, name, link, sizeof link - 1);
        if (len <= 0) break;
        link[len] = 0;
        std::memcpy(buf, link, static_cast<std::size_t>(len) + 1);
    }
    if (base != AT_FDCWD) close(base);
    if (r == located::refused) errno = EACCES;
    return r;
}

// A name for the temporary file beside `name`: hidden, with the output's
// name (as much of it as fits) and six random hex digits, so that a file
// left by a killed run tells where it came from.
inline void temp_name_for(const char* name, unsigned attempt, char (&out)[NAME_MAX + 1]) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::uint64_t x = static_cast<std::uint64_t>(ts.tv_nsec) ^ (static_cast<std::uint64_t>(getpid()) << 30) ^
                      (std::uint64_t{attempt} * 0x9E3779B97F4A7C15u);
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9u;
    x ^= x >> 32;
    constexpr std::size_t most = NAME_MAX - 10;  // '.', ".rk" and six digits
    std::size_t n = std::strlen(name);
    if (n > most) n = most;
    char* p = out;
    *p++ = '.';
    std::memcpy(p, name, n);
    p += n;
    std::memcpy(p, ".rk", 3);
    p += 3;
    for (int i = 0; i < 6; ++i, x >>= 4) *p++ = "0123456789abcdef"[x & 15];
    *p = 0;
}

// Copies the whole of file `from` into `to`, from the start of both.
inline bool copy_all(int from, int to) {
    static char buf[1 << 16];
    for (off_t off = 0;;) {
        const ssize_t n = pread(from, buf, sizeof buf, off);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = pwrite(to, buf + done, static_cast<std::size_t>(n - done), off + done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += w;
        }
        off += n;
    }
}

// Reserves the room for the first `size` bytes of file `fd`, whose length is
// `old_size`, without changing its length or content: once done, writing
// them needs no new room (short of a copy-on-write file system). Linux's
// fallocate rather than posix_fallocate, whose fallback where the file
// system has no fallocate writes into the file and lengthens it. After a
// failure the room taken past the end (if any) is given back.
inline bool reserve(int fd, off_t old_size, off_t size) {
    if (size == 0) return true;
    int r;
    do r = fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size);
    while (r != 0 && errno == EINTR);
    if (r == 0) return true;
    const int e = errno;
    if (size > old_size) (void)!ftruncate(fd, old_size);
    errno = e;
    return false;
}

}  // namespace output_detail

// The output of one run. open(), write to stream(), close(), then finish()
// with the outcome: it puts the new file in place or undoes what was begun.
class output_file {
public:
    enum class kind {
        none,
        standard,  // descriptor 1 as it is
        special,   // a device, pipe or other file that is not regular
        replaced,  // a temporary file, renamed over the output at the end
        in_place,  // a regular file written where it is; emptied after a failure
    };

    output_file() = default;
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;
    // Not noexcept: fclose may unwind (a cancellation point), and a
    // noexcept function around such a call needs a terminate handler, which
    // brings the C++ runtime library into a tool that otherwise needs none.
    [[gnu::noinline]] ~output_file() noexcept(false) {
        if (f_) std::fclose(f_);
        discard();
    }

    // Opens the output `path` of a run that reads `in` (null when there is
    // no input to protect), with `buffer` as the stream's buffer. False
    // (errno set) when it cannot be opened or names the input: exit 3.
    [[gnu::noinline]] bool open(const char* path, std::FILE* in, char* buffer, std::size_t size) {
        using namespace output_detail;
        if (names_input(in, path)) {
            errno = EEXIST;
            return false;
        }
        install_handlers();
        struct stat so, s1;
        if (stat(path, &so) == 0 && fstat(1, &s1) == 0 && same_file(so, s1)) {
            kind_ = kind::standard;
            f_ = stdout;
            std::setvbuf(f_, buffer, _IOFBF, size);
            return true;
        }
        switch (locate(path, dir_fd_, name_)) {
        case located::found: break;
        case located::plain: return open_plain(path, buffer, size);
        case located::refused: return fail();
        }
        struct stat st;
        const bool exists = fstatat(dir_fd_, name_, &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (exists && !S_ISREG(st.st_mode)) return open_special(buffer, size);
        // As a plain open would: an existing file the user may not write is
        // not replaced.
        if (exists && faccessat(dir_fd_, name_, W_OK, AT_EACCESS) != 0) return fail();
        int fd = create_temp(exists ? &st : nullptr);
        if (fd < 0) {
            fd = openat(dir_fd_, name_, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
            if (fd < 0) return fail();
            struct stat now;
            if (fstat(fd, &now) == 0 && S_ISREG(now.st_mode)) {
                kind_ = kind::in_place;
                keep_fd_ = dup(fd);
                undo.empty_fd = keep_fd_;
            } else {
                kind_ = kind::special;
            }
        }
        return attach(fd, buffer, size);
    }

    std::FILE* stream() const { return f_; }
    kind what() const { return kind_; }

    // Closes the stream; false when it had failed or the close fails (the
    // final flush).
    [[gnu::noinline]] bool close() {
        if (!f_) return true;
        bool ok = std::ferror(f_) == 0;
        if (std::fclose(f_) != 0) ok = false;
        f_ = nullptr;
        return ok;
    }

    // Ends the run: the file of a done run takes its place; otherwise the
    // output is left as it was before the run (a file written in place is
    // emptied). False when a done run's file could not be put in place (a
    // write error).
    [[gnu::noinline]] bool finish(bool done) {
        if (f_) close();
        const bool ok = !done || commit();
        discard();
        return ok;
    }

private:
    bool fail() {
        const int e = errno;
        reset();
        errno = e;
        return false;
    }

    void reset() {
        if (dir_fd_ >= 0) ::close(dir_fd_);
        if (keep_fd_ >= 0) ::close(keep_fd_);
        dir_fd_ = keep_fd_ = -1;
        kind_ = kind::none;
    }

    bool attach(int fd, char* buffer, std::size_t size) {
        f_ = fdopen(fd, "wb");
        if (!f_) {
            const int e = errno;
            ::close(fd);
            discard();
            errno = e;
            return false;
        }
        std::setvbuf(f_, buffer, _IOFBF, size);
        return true;
    }

    bool open_plain(const char* path, char* buffer, std::size_t size) {
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0) return fail();
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            kind_ = kind::in_place;
            keep_fd_ = dup(fd);
            output_detail::undo.empty_fd = keep_fd_;
        } else {
            kind_ = kind::special;
        }
        return attach(fd, buffer, size);
    }

    // A special file, opened without truncation; should the name have
    // become a regular file meanwhile, it is left alone and refused.
    bool open_special(char* buffer, std::size_t size) {
        const int fd = openat(dir_fd_, name_, O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return fail();
        struct stat st;
        if (fstat(fd, &st) != 0 || S_ISREG(st.st_mode)) {
            ::close(fd);
            errno = ETXTBSY;
            return fail();
        }
        kind_ = kind::special;
        return attach(fd, buffer, size);
    }

    // Creates the temporary file, with the old file's mode and owner when
    // there is one; -1 when no file can be made in the directory.
    int create_temp(const struct stat* old) {
        using namespace output_detail;
        for (unsigned attempt = 0; attempt < 64; ++attempt) {
            sigset_t held;
            hold_signals(held);
            temp_name_for(name_, attempt, undo.temp_name);
            const int fd = openat(dir_fd_, undo.temp_name, O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC,
                                  old ? 0600 : 0666);
            if (fd < 0) {
                const bool taken = errno == EEXIST;
                release_signals(held);
                if (taken) continue;
                return -1;
            }
            struct stat made {};  // unknown, should fstat fail: then the handler removes nothing
            fstat(fd, &made);
            undo.temp_dev = made.st_dev;
            undo.temp_ino = made.st_ino;
            undo.dir_fd = dir_fd_;
            std::atomic_signal_fence(std::memory_order_seq_cst);
            undo.remove_temp = 1;
            kind_ = kind::replaced;
            keep_fd_ = dup(fd);
            if (old) {
                mode_t mode = old->st_mode & 07777;
                const bool owner_kept = (old->st_uid == geteuid() && old->st_gid == getegid()) ||
                                        fchown(fd, old->st_uid, old->st_gid) == 0;
                if (!owner_kept) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
                fchmod(fd, mode);
            }
            release_signals(held);
            return fd;
        }
        return -1;
    }

    // Puts a done run's file in place.
    bool commit() {
        using namespace output_detail;
        if (kind_ != kind::replaced) {
            if (kind_ == kind::in_place) undo.empty_fd = -1;  // done: kept as written
            return true;
        }
        {
            signals_held held;
            if (renameat(dir_fd_, undo.temp_name, dir_fd_, name_) == 0) {
                undo.remove_temp = 0;
                return true;
            }
        }
        // Refused (a sticky directory, a file of another user, a mount
        // point): the output is rewritten in place from the finished file,
        // with the ending signals held off until it is over, so that none
        // cuts the copy in half: they act afterwards.
        sigset_t held;
        hold_signals(held);
        const bool ok = rewrite_in_place();
        release_signals(held);
        return ok;
    }

    // Copies the finished file over the output. The old content is replaced
    // only once the room for the new is reserved in the output itself: from
    // then on no full disk, quota or file-size limit can stop the copy
    // half-way. Where it cannot be reserved (no room, or a file system
    // without fallocate), the output is left as it was. A write that fails
    // all the same (an I/O error, or a copy-on-write file system, whose
    // overwrites need room the reservation does not give) leaves the output
    // empty rather than a mix of old and new.
    bool rewrite_in_place() {
        const int to = openat(dir_fd_, name_, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
        if (to < 0) return false;
        struct stat old, now;
        bool ok = fstat(to, &old) == 0 && S_ISREG(old.st_mode) && fstat(keep_fd_, &now) == 0 &&
                  output_detail::reserve(to, old.st_size, now.st_size);
        if (ok) {
            ok = output_detail::copy_all(keep_fd_, to) && ftruncate(to, now.st_size) == 0;
            if (!ok) (void)!ftruncate(to, 0);
        }
        if (::close(to) != 0) ok = false;
        return ok;
    }

    // Removes the temporary file (if it is still there) or empties the file
    // written in place, unless the run was done; then lets go of the
    // directory.
    void discard() {
        using namespace output_detail;
        {
            signals_held held;
            if (kind_ == kind::replaced && undo.remove_temp) unlinkat(dir_fd_, undo.temp_name, 0);
            if (kind_ == kind::in_place && undo.empty_fd >= 0) (void)!ftruncate(keep_fd_, 0);
            undo.remove_temp = 0;
            undo.empty_fd = -1;
        }
        reset();
    }

    std::FILE* f_ = nullptr;
    kind kind_ = kind::none;
    int dir_fd_ = -1;
    int keep_fd_ = -1;  // the written file, kept past the stream's close
    char name_[NAME_MAX + 1] = {};
};

}  // namespace rk
