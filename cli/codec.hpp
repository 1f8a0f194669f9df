// One input to one output in the .rk format (library/rangekit/file.hpp), its
// frames coded on threads (cli/ordered_pool.hpp). The file loop (main.cpp)
// opens and names the files; this part reads, codes and writes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include <rangekit/rangekit.hpp>

#include "cli/progress.hpp"

namespace rkcli {

struct outcome {
    bool ok = true;
    std::string what;             // why not, for the message ("frame 3: checksum mismatch")
    bool output_failed = false;   // the fault was the output's (a write error)
    std::uint64_t in_bytes = 0;   // read
    std::uint64_t out_bytes = 0;  // written (or, testing, that would be written)
};

struct coding {
    const rangekit::coder_info* coder = nullptr;  // compressing
    std::uint64_t block_size = 0;                 // compressing; 0: the format's default
    unsigned threads = 1;
};

// Compresses all of `in` into `out`.
outcome compress(std::FILE* in, std::FILE* out, const coding& how, progress& shown);

// Decompresses the .rk file `in` into `out`, or checks it whole when `out`
// is null (-t). Nothing is written past what the file declares.
outcome decompress(std::FILE* in, std::FILE* out, const coding& how, progress& shown);

// What -l shows of one file, read without decoding its frames.
struct listing {
    std::string method;  // its name, from the header
    std::uint64_t frames = 0;
    std::uint64_t compressed = 0;    // bytes of the whole file
    std::uint64_t uncompressed = 0;  // as the frames declare
    std::uint64_t block_size = 0;
    std::string check;               // the checksum: its kind and value as stored
};
outcome list(std::FILE* in, listing& l);

}  // namespace rkcli
