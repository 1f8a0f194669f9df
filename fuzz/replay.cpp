// Runs a fuzz target's check over saved inputs, without libFuzzer: every
// file named, and every regular file in every directory named, in name
// order, each name printed to stderr before it runs. A failed check aborts
// with its report; a check that runs longer than the time limit is reported
// as a hang (exit 3). Exit 0 when all passed.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

constexpr unsigned hang_seconds = 60;
char current[4096];

void on_alarm(int) {
    const char head[] = "rangekit replay: no end within the time limit: ";
    [[maybe_unused]] auto a = write(2, head, sizeof head - 1);
    [[maybe_unused]] auto b = write(2, current, std::strlen(current));
    [[maybe_unused]] auto c = write(2, "\n", 1);
    _exit(3);
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        const fs::path p = argv[i];
        if (fs::is_directory(p)) {
            for (const auto& e : fs::directory_iterator(p))
                if (e.is_regular_file() && e.path().filename().string()[0] != '.') files.push_back(e.path());
        } else if (fs::exists(p)) {
            files.push_back(p);
        } else {
            std::fprintf(stderr, "rangekit replay: no such file or directory: %s\n", argv[i]);
            return 2;
        }
    }
    std::sort(files.begin(), files.end());
    signal(SIGALRM, on_alarm);
    for (const auto& f : files) {
        std::ifstream s(f, std::ios::binary);
        const std::vector<char> b((std::istreambuf_iterator<char>(s)), std::istreambuf_iterator<char>());
        std::snprintf(current, sizeof current, "%s", f.c_str());
        // Named first, so that the report of a failing input follows its name.
        std::fprintf(stderr, "%s\n", current);
        alarm(hang_seconds);
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(b.data()), b.size());
        alarm(0);
    }
    std::printf("replayed %zu inputs\n", files.size());
    return 0;
}
