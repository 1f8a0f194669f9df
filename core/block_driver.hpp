// The driver of the static families: a model built per block of the input and
// stored ahead of the block's code, and a coder that codes the block as a
// whole under it (rANS today; Huffman and tANS take the same place). The
// interval coders' symbol-by-symbol loop is core/driver.hpp.
//
// A method's stream: its blocks, each
//   n        the block's length, 1 to the method's block size   LEB128
//            (every block but the last holds exactly the block size)
//   table    the model's stored form (models/, its header)
//   m        the payload's length, at most Coder::max_payload(n) LEB128
//   payload  the coder's code of the block under the table
// and then the end, a length of 0 (one zero byte). An empty input is that one
// byte. Every number is checked as it is read, before anything is set aside
// for it: the block's length against the block size (and a block after a
// short one is refused), the table by the model,
// the payload's length against its bound and against the bytes there are.
// LEB128: seven bits a byte, low first, the top bit set on all but the last;
// the shortest form only.
//
// The model concept (models/static_order0.hpp is one):
//   static counts  count(block)          the block's statistics
//   void           quantise(counts)      the table of a block
//   std::size_t    write(out)            its stored form, at most max_table_size
//   std::size_t    read(bytes)           0 for no table of this model
//   double         ideal_bits(counts)    the block's ideal code length under it
// The coder concept (coders/rans/ has one):
//   tables                               what it builds from a model
//   build_encoder(tables&, model), build_decoder(tables&, model)
//   max_payload(n)
//   span        encode(block, tables, room)  room has max_payload(n) bytes;
//                                            the payload, at the room's end
//   bool        decode(payload, tables, block)
//   pair<bool, bool> decode_pair(job, job)   (optional) two blocks at once
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace rk {

enum class block_status { done, bad_stream, output_limit };

namespace leb128 {

inline constexpr std::size_t max_size = 5;  // 32-bit values

inline std::size_t put(std::uint8_t* p, std::uint32_t v) {
    std::size_t i = 0;
    while (v >= 0x80) {
        p[i++] = static_cast<std::uint8_t>(v | 0x80);
        v >>= 7;
    }
    p[i++] = static_cast<std::uint8_t>(v);
    return i;
}

// Reads a number of at most `limit` from the front of [p, end); false when the
// bytes end first, the number passes the limit, or the form is not the
// shortest.
inline bool get(const std::uint8_t*& p, const std::uint8_t* end, std::uint32_t limit, std::uint32_t& v) {
    std::uint64_t x = 0;
    for (unsigned shift = 0; shift < 7 * max_size; shift += 7) {
        if (p == end) return false;
        const std::uint8_t b = *p++;
        x |= std::uint64_t{b & 0x7Fu} << shift;
        if (x > limit) return false;
        if ((b & 0x80) == 0) {
            if (b == 0 && shift != 0) return false;  // a longer form than needed
            v = static_cast<std::uint32_t>(x);
            return true;
        }
    }
    return false;
}

}  // namespace leb128

template <class Model, class Coder, std::uint32_t BlockSize>
struct block_driver {
    using model_type = Model;
    using coder_type = Coder;
    static constexpr std::uint32_t block_size = BlockSize;
    static_assert(BlockSize >= 1 && Coder::max_payload(BlockSize) <= 0xFFFFFFFFu);

    // The most bytes the stream of one block of n bytes takes.
    static constexpr std::size_t max_block_stream(std::size_t n) {
        return 2 * leb128::max_size + Model::max_table_size + Coder::max_payload(n);
    }
    // The most bytes the stream of an input of n bytes takes.
    static constexpr std::uint64_t max_stream(std::uint64_t n) {
        const std::uint64_t blocks = (n + BlockSize - 1) / BlockSize;
        return blocks * (2 * leb128::max_size + Model::max_table_size) + 4 * Coder::lanes * blocks + 2 * n + 1;
    }

    // The most bytes a block's head takes: its length, table and payload length.
    static constexpr std::size_t max_head = 2 * leb128::max_size + Model::max_table_size;

    // What a run keeps: the model and the coder's tables, and the room the
    // coder codes a block into. Large (the tables), so it lives on the heap.
    struct state {
        Model model;
        typename Coder::tables tables;
        std::vector<std::uint8_t> room;
        bool short_seen = false;  // reading: a block shorter than BlockSize, which must be the last
    };

    // Appends the stream of one block (1..BlockSize bytes) to out: its head,
    // then the payload that the coder left at the end of st.room, copied
    // once (out grows by what it takes, not by the bound).
    static void encode_block(state& st, std::span<const std::uint8_t> block, std::vector<std::uint8_t>& out) {
        const auto counts = Model::count(block);
        st.model.quantise(counts);
        Coder::build_encoder(st.tables, st.model);
        if (st.room.size() < Coder::max_payload(block.size())) st.room.resize(Coder::max_payload(BlockSize));
        const std::span<const std::uint8_t> payload = Coder::encode(block, st.tables, st.room.data());
        std::uint8_t head[max_head];
        std::uint8_t* p = head;
        p += leb128::put(p, static_cast<std::uint32_t>(block.size()));
        p += st.model.write(p);
        p += leb128::put(p, static_cast<std::uint32_t>(payload.size()));
        out.insert(out.end(), head, p);
        out.insert(out.end(), payload.begin(), payload.end());
    }

    // Set aside for a whole input: the common case of a stream no longer
    // than the input, and its heads; a longer one grows as it goes.
    static void encode(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) {
        auto st = std::make_unique<state>();
        const std::size_t blocks = (in.size() + BlockSize - 1) / BlockSize;
        out.reserve(out.size() + in.size() + blocks * (max_head + 4 * Coder::lanes) + 1);
        for (std::size_t pos = 0; pos < in.size(); pos += BlockSize)
            encode_block(*st, in.subspan(pos, std::min<std::size_t>(BlockSize, in.size() - pos)), out);
        out.push_back(0);
    }

    // Reads a block's head from [p, end), checking it, with its table into
    // st.model: n = 0 for the end; else the payload's length m, its bytes not
    // yet checked to be there. p moves past the head.
    static bool read_head(state& st, const std::uint8_t*& p, const std::uint8_t* end, std::uint32_t& n,
                          std::uint32_t& m) {
        if (!leb128::get(p, end, BlockSize, n)) return false;
        if (n == 0) return true;
        // Only the last block is short, as the encoder cuts them: so a stream
        // has one form, and no stream of tiny blocks makes the decoder build
        // a table for every few bytes.
        if (st.short_seen) return false;
        st.short_seen = n < BlockSize;
        const std::size_t t = st.model.read({p, static_cast<std::size_t>(end - p)});
        if (t == 0) return false;
        p += t;
        return leb128::get(p, end, static_cast<std::uint32_t>(Coder::max_payload(n)), m);
    }

    // Decodes one block's payload into out (n bytes) under st.model.
    static bool decode_payload(state& st, std::span<const std::uint8_t> payload, std::span<std::uint8_t> out) {
        Coder::build_decoder(st.tables, st.model);
        return Coder::decode(payload, st.tables, out);
    }

    // Decodes a whole stream; `room(n)` gives where the next n bytes of the
    // output go, or null when they may not be written (a limit). The stream
    // must end at its end marker.
    //
    // A coder that gains by decoding two blocks at once (decode_pair, pairs())
    // gets each block with the next one when both heads are good and both
    // payloads there: the second into a room of the driver's, copied to its
    // place once the first is decoded, so that room() is asked, each outcome
    // told and each room left as when the blocks go one by one.
    template <class Room>
    static block_status decode(std::span<const std::uint8_t> stream, Room&& room) {
        auto st = std::make_unique<state>();
        std::unique_ptr<state> next;
        std::vector<std::uint8_t> aside;
        const std::uint8_t* p = stream.data();
        const std::uint8_t* const end = p + stream.size();
        for (;;) {
            std::uint32_t n = 0, m = 0;
            if (!read_head(*st, p, end, n, m)) return block_status::bad_stream;
            if (n == 0) break;
            if (static_cast<std::size_t>(end - p) < m) return block_status::bad_stream;
            std::uint8_t* out = room(n);
            if (!out) return block_status::output_limit;
            if constexpr (requires { Coder::decode_pair; }) {
                if (!next && Coder::pairs()) next = std::make_unique<state>();
                const std::uint8_t* q = p + m;
                std::uint32_t n2 = 0, m2 = 0;
                if (next) next->short_seen = st->short_seen;  // the two states read one sequence of blocks
                if (next && read_head(*next, q, end, n2, m2) && n2 != 0 && static_cast<std::size_t>(end - q) >= m2) {
                    st->short_seen = next->short_seen;
                    if (aside.size() < n2) aside.resize(BlockSize);
                    Coder::build_decoder(st->tables, st->model);
                    Coder::build_decoder(next->tables, next->model);
                    const auto [first, second] = Coder::decode_pair({{p, m}, &st->tables, {out, n}},
                                                                    {{q, m2}, &next->tables, {aside.data(), n2}});
                    if (!first) return block_status::bad_stream;
                    std::uint8_t* out2 = room(n2);
                    if (!out2) return block_status::output_limit;
                    // A second block that is refused is decoded again where
                    // it goes, alone, to leave there what it leaves one by one.
                    if (!second) {
                        decode_payload(*next, {q, m2}, {out2, n2});
                        return block_status::bad_stream;
                    }
                    std::memcpy(out2, aside.data(), n2);
                    p = q + m2;
                    continue;
                }
            }
            if (!decode_payload(*st, {p, m}, {out, n})) return block_status::bad_stream;
            p += m;
        }
        return p == end ? block_status::done : block_status::bad_stream;
    }

    // The ideal code length of `in` under the method's tables, and the bits
    // the stream spends on describing the blocks: each block's length and
    // table, and the end. The payload's own length field is the coder's, with
    // the payload (its length is known only once the block is coded).
    struct cost {
        double ideal_bits = 0;
        double side_bits = 0;
    };
    static cost costs(std::span<const std::uint8_t> in) {
        return costs(in, [](std::size_t) { return true; });
    }
    // The same, asking go_on(bytes done so far) before each block: false
    // stops the sum there (a binding's caller asked to stop, say), and what
    // it returns then is the cost of the blocks before.
    template <class GoOn>
    static cost costs(std::span<const std::uint8_t> in, GoOn&& go_on) {
        auto st = std::make_unique<state>();
        cost c;
        std::uint8_t scratch[Model::max_table_size + 2 * leb128::max_size];
        for (std::size_t pos = 0; pos < in.size(); pos += BlockSize) {
            if (!go_on(pos)) return c;
            const auto block = in.subspan(pos, std::min<std::size_t>(BlockSize, in.size() - pos));
            const auto counts = Model::count(block);
            st->model.quantise(counts);
            c.ideal_bits += st->model.ideal_bits(counts);
            std::size_t side = leb128::put(scratch, static_cast<std::uint32_t>(block.size()));
            side += st->model.write(scratch);
            c.side_bits += 8.0 * static_cast<double>(side);
        }
        c.side_bits += 8;  // the end
        return c;
    }
};

}  // namespace rk
