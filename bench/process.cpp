/*
 * Starts a program with posix_spawn, its standard streams redirected in the child, then waits for
 * it with wait4 to get its exit code, wall time and CPU time. The path helpers feed it:
 * posix_spawn does not search PATH, so a bare name goes through find_on_path first, which tries
 * each directory with is_executable.
 */
#include "bench/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string_view>

extern char** environ;

namespace rkbench {

run_result run_process(const std::vector<std::string>& argv, const std::string& stdout_path) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // posix_spawn needs the closing null; the other pointers borrow from argv's strings.
    args.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (stdout_path.empty())
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    else
        posix_spawn_file_actions_addopen(&fa, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);

    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    const int err = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (err != 0) return {-1, 0.0, 0.0};
    int status = 0;
    struct rusage use {};
    // A signal handled by this process interrupts the wait; waiting again still reaps the child
    // and reads its usage.
    while (wait4(pid, &status, 0, &use) < 0)
        if (errno != EINTR) return {-1, 0.0, 0.0};
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, took.count(), secs(use.ru_utime) + secs(use.ru_stime)};
}

bool is_executable(const std::string& path) {
    struct stat st;
    // A directory can pass the X_OK test too, hence the check for a regular file.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return {};
    const std::string_view p(path);
    for (std::size_t start = 0; start <= p.size();) {
        std::size_t end = p.find(':', start);
        if (end == std::string_view::npos) end = p.size();
        // An empty entry means the current directory: in "/bin::/usr/bin" the second pass has
        // start 5 and end 5, which gives ".".
        const std::string_view dir = end > start ? p.substr(start, end - start) : std::string_view(".");
        std::string candidate(dir);
        candidate += '/';
        candidate += name;
        if (is_executable(candidate)) return candidate;
        start = end + 1;
    }
    return {};
}

std::string self_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return ".";
    return exe.parent_path().string();
}

}  // namespace rkbench
