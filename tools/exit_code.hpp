// The tools' exit codes, and the one a run of the driver ends with; rctrace
// and the trace behind it (trace/run.hpp) give the same.
//
// Exit codes: 0 done, 1 too few arguments, 2 input cannot be opened,
// 3 output cannot be opened or names the input file, 4 read error,
// 5 write error, 6 a stream this tool cannot have written. A regular output
// is put in place only by a run that is done: after 4, 5 or 6 (or a signal
// that ends the run) an existing output is left as it was and no partial one
// is left (io/output_file.hpp).
#pragma once

#include "core/driver.hpp"

namespace rk {

enum exit_code : int {
    EXIT_DONE = 0,
    EXIT_USAGE = 1,
    EXIT_INPUT_OPEN = 2,
    EXIT_OUTPUT_OPEN = 3,
    EXIT_READ_ERROR = 4,
    EXIT_WRITE_ERROR = 5,
    EXIT_BAD_STREAM = 6,
};

constexpr exit_code exit_of(run_status s) {
    switch (s) {
        case run_status::done: return EXIT_DONE;
        case run_status::write_error: return EXIT_WRITE_ERROR;
        case run_status::bad_stream: return EXIT_BAD_STREAM;
    }
    return EXIT_WRITE_ERROR;  // no other value is made
}

}  // namespace rk
