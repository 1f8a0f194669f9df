// The run of a tool: arguments, files, one pass of the driver over the
// buffered standard streams, and the outcome as the exit code (the codes:
// tools/exit_code.hpp).
#pragma once

#include <cstdio>
#include <type_traits>

#include "core/driver.hpp"
#include "io/file_channel.hpp"
#include "io/output_file.hpp"
#include "tools/exit_code.hpp"

namespace rk {

template <range_coder Coder>
struct tool {
    using drive = tool_driver<Coder>;

    // Each pass is compiled as a function of its own, with the coder, the
    // model and the byte I/O inlined into it: so the code of its loop does
    // not depend on the file handling around it in main.
    [[gnu::flatten, gnu::noinline]] static run_status encode_pass(Coder& c, std::FILE* in, std::FILE* out) {
        return drive::encode(c, in, out);
    }
    [[gnu::flatten, gnu::noinline]] static run_status decode_pass(Coder& c, std::FILE* in, std::FILE* out) {
        return drive::decode(c, in, out);
    }

    // The tool's output, held in static storage rather than as a local of
    // main: a local with a destructor needs a cleanup on every call of the
    // run that may unwind, and those tables bring in the C++ runtime library,
    // whose loading at every start costs more than a small file's coding.
    // Every path through main ends the output itself (finish, or a failed
    // open that undid its work), so the destructor at exit has nothing left.
    static output_file tool_output;

    // The whole run of a tool: arguments, files, one pass, outcome.
    static int main(Coder& c, int argc, char** argv) {
        static_assert(std::is_same_v<typename Coder::stream_type, std::FILE*>, "a tool reads and writes the standard streams");
        if (argc < 4) return EXIT_USAGE;
        const bool decoding = argv[1][0] == 'd';
        std::FILE* in = std::fopen(argv[2], "rb");
        if (!in) return EXIT_INPUT_OPEN;
        // Static, so they allocate nothing.
        static char in_buffer[STREAM_BUFFER], out_buffer[STREAM_BUFFER];
        std::setvbuf(in, in_buffer, _IOFBF, sizeof in_buffer);
        output_file& out = tool_output;
        if (!out.open(argv[3], in, out_buffer, sizeof out_buffer)) {
            std::fclose(in);
            return EXIT_OUTPUT_OPEN;
        }

        int r = exit_of(decoding ? decode_pass(c, in, out.stream()) : encode_pass(c, in, out.stream()));

        const bool read_failed = std::ferror(in) != 0;
        const bool write_failed = !out.close();
        std::fclose(in);
        if (read_failed)
            r = EXIT_READ_ERROR;
        else if (write_failed)
            r = EXIT_WRITE_ERROR;
        if (!out.finish(r == EXIT_DONE)) r = EXIT_WRITE_ERROR;
        return r;
    }
};

template <range_coder Coder>
output_file tool<Coder>::tool_output;

}  // namespace rk
