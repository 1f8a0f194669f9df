// rkmethod: any method of the suite over files, as a tool runs its own.
//
//   rkmethod METHOD e|d IN OUT
//
// Writes the bare stream of IN (e), or what the stream IN decodes to (d), by
// the library's run-time table (rangekit::coders()): the native stream of a
// method that has no tool of its own (static0-rans4, ...), for the tests of
// the JavaScript package and of the page to compare the WebAssembly build
// with. Exit codes are the tools': 0 done, 1 usage, 2 and 3 a file that does
// not open, 4 and 5 a failed read or write, 6 not a stream of the method (OUT
// then holds nothing).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <rangekit/rangekit.hpp>

#include "tools/exit_code.hpp"

namespace {

bool read_all(const char* path, std::vector<std::uint8_t>& out, int& code) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) {
        code = rk::EXIT_INPUT_OPEN;
        return false;
    }
    std::uint8_t buf[1 << 16];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) != 0;) out.insert(out.end(), buf, buf + n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    if (!ok) code = rk::EXIT_READ_ERROR;
    return ok;
}

int write_all(const char* path, const std::vector<std::uint8_t>& data) {
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return rk::EXIT_OUTPUT_OPEN;
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok ? rk::EXIT_DONE : rk::EXIT_WRITE_ERROR;
}

}  // namespace

int main(int argc, char** argv) {
    const rangekit::coder_info* c = argc == 5 ? rangekit::find_coder(argv[1]) : nullptr;
    const bool encoding = argc == 5 && std::strcmp(argv[2], "e") == 0;
    if (!c || (!encoding && std::strcmp(argv[2], "d") != 0)) {
        std::string names;
        for (const auto& m : rangekit::coders()) names += (names.empty() ? "" : ", ") + std::string(m.name);
        std::fprintf(stderr, "usage: rkmethod METHOD e|d IN OUT\nthe methods: %s\n", names.c_str());
        return rk::EXIT_USAGE;
    }
    std::vector<std::uint8_t> in;
    int code = rk::EXIT_DONE;
    if (!read_all(argv[3], in, code)) return code;
    if (encoding) return write_all(argv[4], c->encode(in));
    rangekit::decoded d = c->decode(in, rangekit::no_limit);
    if (d.result == rangekit::status::bad_stream) return rk::EXIT_BAD_STREAM;
    if (d.result != rangekit::status::done) return rk::EXIT_WRITE_ERROR;
    return write_all(argv[4], d.data);
}
