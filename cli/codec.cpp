// The coding of one file: blocks read in order on the calling thread, frames
// coded on the workers and written in order by the writer thread
// (cli/ordered_pool.hpp); the
// content's XXH64 taken in order as the blocks are read (compressing) or
// written (decompressing). The format's pieces are the library's
// (<rangekit/file.hpp>); nothing here knows its bytes.
#include "cli/codec.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <rangekit/file.hpp>

#include "cli/ordered_pool.hpp"

namespace rkcli {

namespace {

// Two units in flight per thread keep every worker busy while one is being
// written and the next read; past this many bytes of blocks in
// flight (a file of 1 GiB blocks, say) there are fewer, at least two.
constexpr std::uint64_t window_budget = std::uint64_t{1} << 30;

std::size_t window_for(unsigned threads, std::uint64_t block_size) {
    const std::uint64_t by_memory = std::max<std::uint64_t>(2, window_budget / std::max<std::uint64_t>(1, block_size));
    return static_cast<std::size_t>(std::min<std::uint64_t>(2 * std::uint64_t{threads}, by_memory));
}

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// fread until `n` bytes or the end: a pipe gives what it has, a block at a time.
std::size_t read_up_to(std::FILE* in, std::uint8_t* buf, std::size_t n) { return std::fread(buf, 1, n, in); }

bool write_all(std::FILE* out, const std::uint8_t* p, std::size_t n) {
    return n == 0 || std::fwrite(p, 1, n, out) == n;
}

}  // namespace

outcome compress(std::FILE* in, std::FILE* out, const coding& how, progress& shown) {
    outcome r;
    rangekit::file_header h;
    const std::uint64_t block_size = how.block_size ? how.block_size : rangekit::default_block_size;
    if (auto s = rangekit::make_file_header(how.coder->name, block_size, h); !s) return {false, s.message};
    const auto head = rangekit::file_header_bytes(h);
    if (!write_all(out, head.data(), head.size())) return {false, errno_text("write error"), true};
    r.out_bytes = head.size();

    // The block is left uninitialised (new[], not a vector): only the pages
    // a read fills are ever touched, so a small input costs a small block.
    // Each unit has cache lines of its own: workers coding neighbouring
    // units never write to one line.
    struct alignas(64) unit {
        std::unique_ptr<std::uint8_t[]> block;
        std::vector<std::uint8_t> frame;
        std::size_t size = 0;
        std::uint64_t index = 0;
    };
    rangekit::content_hash sum;
    std::uint64_t next_index = 0, coded = 0;  // coded: input bytes whose frames are written
    bool at_end = false, read_failed = false;
    int read_errno = 0, write_errno = 0;  // errno as the failure left it, on the thread that met it

    const bool ok = run_ordered<unit>(
        how.threads, window_for(how.threads, h.block_size),
        [&](unit& u) {
            if (at_end) return false;
            if (!u.block) u.block.reset(new std::uint8_t[h.block_size]);
            u.size = read_up_to(in, u.block.get(), h.block_size);
            if (u.size < h.block_size) {
                at_end = true;
                read_failed = std::ferror(in) != 0;
                read_errno = errno;
                if (u.size == 0 || read_failed) return false;
            }
            sum.update({u.block.get(), u.size});
            u.index = next_index++;
            r.in_bytes += u.size;
            return true;
        },
        [&](unit& u) {
            // Room at once for a frame of any input but a pathological one
            // (the coders spend at most a little over 8 bits a byte), so
            // the stream is not copied to ever larger buffers as it grows.
            if (u.frame.capacity() == 0) u.frame.reserve(std::size_t{h.block_size} + h.block_size / 8 + 4096);
            rangekit::encode_frame(h, u.index, {u.block.get(), u.size}, u.frame);
        },
        [&](unit& u) {
            if (!write_all(out, u.frame.data(), u.frame.size())) {
                write_errno = errno;  // errno is the writer thread's own
                return false;
            }
            r.out_bytes += u.frame.size();
            coded += u.size;
            shown.update(coded);
            return true;
        });
    if (!ok) return {false, std::string("write error: ") + std::strerror(write_errno), true};
    if (read_failed) return {false, std::string("read error: ") + std::strerror(read_errno)};
    const auto end = rangekit::file_end_bytes(r.in_bytes, sum.digest());
    if (!write_all(out, end.data(), end.size())) return {false, errno_text("write error"), true};
    r.out_bytes += end.size();
    return r;
}

outcome decompress(std::FILE* in, std::FILE* out, const coding& how, progress& shown) {
    outcome r;
    std::uint8_t first[rangekit::file_header_size];
    const std::size_t got = read_up_to(in, first, sizeof first);
    if (std::ferror(in)) return {false, errno_text("read error")};
    rangekit::file_header h;
    if (auto s = rangekit::parse_file_header({first, got}, h); !s) return {false, s.message};
    r.in_bytes = got;

    struct alignas(64) unit {
        rangekit::frame_head head;
        std::vector<std::uint8_t> body, block;
        rangekit::file_status status;
    };
    rangekit::frame_scanner scan(h);
    rangekit::content_hash sum;
    // What the reading found (a head, a truncation) and what the writing
    // found (a frame that does not decode): kept apart, as they are set on
    // two threads. A frame fault comes before the reading's, in the file.
    rangekit::file_status fault, frame_fault;
    bool ended = false, read_failed = false, write_failed = false;
    int read_errno = 0, write_errno = 0;  // errno as the failure left it, on the thread that met it

    const bool ok = run_ordered<unit>(
        how.threads, window_for(how.threads, h.block_size),
        [&](unit& u) {
            if (ended || !fault.message.empty()) return false;
            std::uint8_t head_bytes[rangekit::frame_head_size];
            const std::size_t n = read_up_to(in, head_bytes, sizeof head_bytes);
            if (std::ferror(in)) return read_failed = true, read_errno = errno, false;
            r.in_bytes += n;
            if (auto s = scan.next({head_bytes, n}, u.head); !s) return fault = std::move(s), false;
            if (u.head.end) return ended = true, false;
            // Read in pieces: a short file that declares a long frame costs
            // no more memory than it holds.
            const std::size_t want = u.head.body_size();
            u.body.clear();
            while (u.body.size() < want) {
                const std::size_t was = u.body.size(), piece = std::min<std::size_t>(want - was, std::size_t{1} << 20);
                u.body.resize(was + piece);
                const std::size_t m = read_up_to(in, u.body.data() + was, piece);
                r.in_bytes += m;
                if (std::ferror(in)) return read_failed = true, read_errno = errno, false;
                if (m < piece) {
                    fault = {rangekit::file_fault::truncated,
                             "truncated inside frame " + std::to_string(u.head.index) + " (at byte " +
                                 std::to_string(u.head.offset) + ")"};
                    return false;
                }
            }
            return true;
        },
        [&](unit& u) {
            // The check first: a damaged frame of a few bytes may declare a
            // whole block, and gets no room for it.
            if (u.status = rangekit::check_frame(u.head, u.body); !u.status) return;
            u.block.resize(u.head.size);
            u.status = rangekit::decode_frame(h, u.head, u.body, u.block);
        },
        [&](unit& u) {
            if (!u.status) {
                frame_fault = std::move(u.status);
                return false;
            }
            sum.update(u.block);
            if (out && !write_all(out, u.block.data(), u.block.size())) {
                write_failed = true;
                write_errno = errno;  // errno is the writer thread's own
                return false;
            }
            r.out_bytes += u.block.size();
            shown.update(u.head.offset + rangekit::frame_head_size + u.head.body_size());
            return true;
        });
    if (write_failed) return {false, std::string("write error: ") + std::strerror(write_errno), true};
    if (read_failed) return {false, std::string("read error: ") + std::strerror(read_errno)};
    if (!frame_fault.message.empty()) return {false, frame_fault.message};
    if (!fault.message.empty()) return {false, fault.message};
    if (!ok || !ended) return {false, "stopped before the end of the file"};

    std::uint8_t end_bytes[rangekit::file_end_rest_size];
    const std::size_t n = read_up_to(in, end_bytes, sizeof end_bytes);
    if (std::ferror(in)) return {false, errno_text("read error")};
    r.in_bytes += n;
    rangekit::file_end end;
    if (auto s = scan.finish({end_bytes, n}, end); !s) return {false, s.message};
    if (auto s = rangekit::check_content(end, sum.digest()); !s) return {false, s.message};
    if (std::fgetc(in) != EOF) return {false, rangekit::trailing_data_fault(scan.offset()).message};
    if (std::ferror(in)) return {false, errno_text("read error")};
    return r;
}

outcome list(std::FILE* in, listing& l) {
    std::uint8_t first[rangekit::file_header_size];
    const std::size_t got = read_up_to(in, first, sizeof first);
    if (std::ferror(in)) return {false, errno_text("read error")};
    rangekit::file_header h;
    if (auto s = rangekit::parse_file_header({first, got}, h); !s) return {false, s.message};
    l.method = std::string(h.coder);
    l.block_size = h.block_size;

    // The bodies are skipped: sought over in a regular file, read through
    // otherwise.
    struct stat st {};
    const bool seekable = fstat(fileno(in), &st) == 0 && S_ISREG(st.st_mode);
    std::vector<std::uint8_t> skip;
    rangekit::frame_scanner scan(h);
    for (;;) {
        std::uint8_t head_bytes[rangekit::frame_head_size];
        const std::size_t n = read_up_to(in, head_bytes, sizeof head_bytes);
        if (std::ferror(in)) return {false, errno_text("read error")};
        rangekit::frame_head head;
        if (auto s = scan.next({head_bytes, n}, head); !s) return {false, s.message};
        if (head.end) break;
        const std::uint64_t after = head.offset + rangekit::frame_head_size + head.body_size();
        bool whole = false;
        if (seekable) {
            whole = static_cast<std::uint64_t>(st.st_size) >= after &&
                    fseeko(in, static_cast<off_t>(after), SEEK_SET) == 0;
        } else {
            std::size_t left = head.body_size();
            skip.resize(std::min<std::size_t>(left, std::size_t{1} << 20));
            while (left > 0) {
                const std::size_t piece = std::min(left, skip.size());
                if (read_up_to(in, skip.data(), piece) < piece) break;
                left -= piece;
            }
            whole = left == 0;
        }
        if (std::ferror(in)) return {false, errno_text("read error")};
        if (!whole)
            return {false, "truncated inside frame " + std::to_string(head.index) + " (at byte " +
                               std::to_string(head.offset) + ")"};
    }
    std::uint8_t end_bytes[rangekit::file_end_rest_size];
    const std::size_t n = read_up_to(in, end_bytes, sizeof end_bytes);
    if (std::ferror(in)) return {false, errno_text("read error")};
    rangekit::file_end end;
    if (auto s = scan.finish({end_bytes, n}, end); !s) return {false, s.message};
    if (std::fgetc(in) != EOF) return {false, rangekit::trailing_data_fault(scan.offset()).message};
    l.frames = end.frames;
    l.uncompressed = end.size;
    l.compressed = scan.offset();
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(end.content_hash));
    l.check = std::string("XXH64 ") + hex;
    return {true, "", false, scan.offset(), end.size};
}

}  // namespace rkcli
