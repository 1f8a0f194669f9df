// Running programs as whole processes and timing them, for the benchmark.
#pragma once

#include <string>
#include <vector>

namespace rkbench {

struct run_result {
    int exit_code;   // the process's exit code; -1 when it could not start or died of a signal
    double seconds;      // wall-clock time from spawn to exit
    double cpu_seconds;  // user + system time of the process (and its threads)
};

// Runs argv[0] (a path) with the given arguments; stdin is /dev/null, stderr is
// discarded, stdout goes to stdout_path when given (created or truncated),
// else to /dev/null.
run_result run_process(const std::vector<std::string>& argv, const std::string& stdout_path = {});

// The full path of an executable `name` found on PATH, or empty.
std::string find_on_path(const std::string& name);

bool is_executable(const std::string& path);

// The directory holding the running executable.
std::string self_dir();

}  // namespace rkbench
