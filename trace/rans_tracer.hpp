// A traced run of a rANS method: the block driver's stream (its format is
// core/block_driver.hpp's), block by block, with the scalar reference
// (coders/rans/rans.hpp) run under an observer on each block's payload.
//
// The scalar kernel is the format's definition, so whichever kernel the
// method runs elsewhere, its bytes are these. Encoding gathers a block's
// steps as the encoder takes them (the block backwards) and shows them
// forwards; decoding shows each step as the decoder takes it. A block's
// stream is put together here as encode_block puts it: its length, the
// model's stored table, the payload's length and the payload (the tests
// hold it to the library's stream).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "coders/rans/rans.hpp"
#include "core/block_driver.hpp"
#include "core/driver.hpp"
#include "trace/port.hpp"
#include "trace/rans_row.hpp"

namespace rk::trace {

template <class Driver>
class rans_tracer {
    using Model = typename Driver::model_type;
    using Coder = typename Driver::coder_type;
    static constexpr unsigned LANES = Coder::lanes;
    static constexpr unsigned BITS = Coder::bits;
    using kernel = rans::scalar_kernel<LANES, BITS>;
    using tables = rans::symbol_tables<BITS>;
    static constexpr std::uint32_t BLOCK = Driver::block_size;

public:
    // With stop_after_window, the run ends before the first block that holds
    // nothing of the window.
    rans_tracer(std::string_view method, bool decoding, rans_sink& sink, window shown, bool stop_after_window)
        : sink_(sink), shown_(shown), stop_after_window_(stop_after_window) {
        rans_layout l;
        l.method = method;
        l.decoding = decoding;
        l.lanes = LANES;
        l.bits = BITS;
        l.block_size = BLOCK;
        l.lower_bound = rans::L;
        sink_.begin(l);
    }

    // Encodes `in`; the stream goes to `out` too, unless it is null.
    int encode(byte_source& in, byte_target* out) {
        auto st = std::make_unique<typename Driver::state>();
        auto t = std::make_unique<tables>();
        std::vector<std::uint8_t> block(BLOCK), stream, payload;
        std::vector<enc_step> steps(BLOCK);
        for (;;) {
            if (window_done()) return stop_early();
            std::size_t n = 0;
            for (int c; n < BLOCK && (c = in.get()) != EOF; ++n) block[n] = static_cast<std::uint8_t>(c);
            if (in.failed()) return finish(EXIT_READ_ERROR);
            if (n == 0) break;
            const std::span<const std::uint8_t> b(block.data(), n);
            st->model.quantise(Model::count(b));
            t->build_encoder(st->model);

            // The block's stream: n, the table, m, the payload.
            stream.resize(Driver::max_block_stream(n));
            std::uint8_t* p = stream.data();
            p += leb128::put(p, static_cast<std::uint32_t>(n));
            const std::size_t table = st->model.write(p);
            p += table;
            payload.resize(Coder::max_payload(n));
            // The payload lies at the end of its room.
            const std::span<const std::uint8_t> coded = kernel::encode(b, *t, payload.data(), enc_recorder{steps.data()});
            const std::size_t m = coded.size();
            p += leb128::put(p, static_cast<std::uint32_t>(m));
            const std::size_t head = static_cast<std::size_t>(p - stream.data());
            std::memcpy(p, coded.data(), m);
            stream.resize(head + m);
            if (!put_all(out, stream)) return finish(EXIT_WRITE_ERROR);

            const bool shows = touches(pos_, n);
            if (shows) block_row(n, table, std::span<const std::uint8_t>(stream).first(head), coded.data(), m, st->model);
            for (std::size_t i = 0; i < n && shows; ++i) {
                const enc_step& s = steps[i];
                // The decoder's view: it goes from the encoder's state after
                // the step back to the one before it, reading the word the
                // encoder wrote.
                symbol_row(i, block[i], s.after, s.before, s.word_out, st->model);
            }
            pos_ += n;
            ++blocks_;
            if (sink_failed()) return finish(EXIT_WRITE_ERROR);
            if (n < BLOCK) break;
        }
        const std::uint8_t end = 0;
        if (!put_all(out, std::span<const std::uint8_t>(&end, 1))) return finish(EXIT_WRITE_ERROR);
        end_row();
        return finish(EXIT_DONE);
    }

    // Decodes the stream `in`; the plain bytes go to `out` too, unless it is null.
    int decode(byte_source& in, byte_target* out) {
        auto st = std::make_unique<typename Driver::state>();
        auto t = std::make_unique<tables>();
        std::vector<std::uint8_t> block(BLOCK), head_bytes;
        reader r(in);
        reading_ = &r;
        for (;;) {
            if (window_done()) return stop_early();
            if (!r.fill(Driver::max_head)) return finish(EXIT_READ_ERROR);
            const std::uint8_t* p = r.data();
            std::uint32_t n = 0, m = 0;
            if (!Driver::read_head(*st, p, r.data() + r.size(), n, m)) return bad_head(*st, r);
            const std::size_t head = static_cast<std::size_t>(p - r.data());
            head_bytes.assign(r.data(), p);
            r.take(head);
            if (n == 0) break;
            if (!r.fill(m)) return finish(EXIT_READ_ERROR);
            if (r.size() < m)
                return bad("block " + std::to_string(blocks_) + "'s payload is cut short: " + std::to_string(r.size()) +
                           " of its " + std::to_string(m) + " bytes");
            t->build_decoder(st->model);
            const bool shows = touches(pos_, n);
            const std::size_t table = head - leb_size(n) - leb_size(m);
            if (shows) block_row(n, table, head_bytes, r.data(), m, st->model);
            const std::span<std::uint8_t> b(block.data(), n);
            const bool ok = kernel::decode({r.data(), m}, *t, b, dec_shower{this, block.data(), &st->model, shows});
            if (!ok)
                return bad("block " + std::to_string(blocks_) + "'s payload is no payload of this coder (a state out "
                           "of range, a word missing, or lanes or words left over at its end)");
            r.take(m);
            if (!put_all(out, std::span<const std::uint8_t>(b))) return finish(EXIT_WRITE_ERROR);
            pos_ += n;
            ++blocks_;
            if (sink_failed()) return finish(EXIT_WRITE_ERROR);
        }
        end_row();
        // Nothing may follow the end.
        if (!r.fill(1)) return finish(EXIT_READ_ERROR);
        if (r.size() != 0) return bad("bytes after the end of the stream");
        return finish(EXIT_DONE);
    }

private:
    struct enc_step {
        std::uint32_t before, after;
        bool word_out;
    };
    struct enc_recorder {
        enc_step* steps;
        void encoded(std::size_t i, unsigned, std::uint32_t before, std::uint32_t after, bool word) {
            steps[i] = {before, after, word};
        }
        void decoded(std::size_t, unsigned, std::uint32_t, std::uint32_t, bool) {}
    };
    struct dec_shower {
        rans_tracer* t;
        const std::uint8_t* block;
        const Model* model;
        bool shows;
        void encoded(std::size_t, unsigned, std::uint32_t, std::uint32_t, bool) {}
        void decoded(std::size_t i, unsigned, std::uint32_t before, std::uint32_t after, bool word) {
            if (shows) t->symbol_row(i, block[i], before, after, word, *model);
        }
    };

    // The stream a block's head at a time: a window over the input that is
    // refilled as it is taken.
    class reader {
    public:
        explicit reader(byte_source& in) : in_(in) {}
        // At least `want` bytes at data(), or all that are left; false on a read error.
        bool fill(std::size_t want) {
            if (pos_ > 0 && buf_.size() - pos_ < want) {
                buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(pos_));
                pos_ = 0;
            }
            while (!ended_ && buf_.size() - pos_ < want) {
                const int c = in_.get();
                if (c == EOF) {
                    if (in_.failed()) return false;
                    ended_ = true;
                    break;
                }
                buf_.push_back(static_cast<std::uint8_t>(c));
            }
            return true;
        }
        const std::uint8_t* data() const { return buf_.data() + pos_; }
        std::size_t size() const { return buf_.size() - pos_; }
        void take(std::size_t n) {
            pos_ += n;
            taken_ += n;
        }
        std::uint64_t taken() const { return taken_; }

    private:
        byte_source& in_;
        std::vector<std::uint8_t> buf_;
        std::size_t pos_ = 0;
        std::uint64_t taken_ = 0;
        bool ended_ = false;
    };

    static std::size_t leb_size(std::uint32_t v) {
        std::uint8_t b[leb128::max_size];
        return leb128::put(b, v);
    }

    // Which of the head's three parts is wrong, for the message.
    int bad_head(typename Driver::state& st, const reader& r) {
        const std::uint8_t* p = r.data();
        const std::uint8_t* const end = p + r.size();
        const std::string at = "block " + std::to_string(blocks_) + " (at byte " + std::to_string(r.taken()) + ")";
        std::uint32_t n = 0, m = 0;
        if (p == end) return bad("the stream ends before its end (a block length of 0)");
        if (!leb128::get(p, end, BLOCK, n))
            return bad(at + ": its length is no number from 0 to the block size, " + std::to_string(BLOCK));
        const std::size_t table = st.model.read({p, static_cast<std::size_t>(end - p)});
        if (table == 0) return bad(at + ": its table is no table of this model");
        p += table;
        if (!leb128::get(p, end, static_cast<std::uint32_t>(Coder::max_payload(n)), m))
            return bad(at + ": its payload's length is missing or passes the bound for " + std::to_string(n) +
                       " symbols, " + std::to_string(Coder::max_payload(n)));
        return bad(at + ": its head is no head of this method");
    }

    bool put_all(byte_target* out, std::span<const std::uint8_t> bytes) {
        bytes_ += bytes.size();
        if (!out) return true;
        for (std::uint8_t b : bytes)
            if (!out->put(b)) return false;
        return true;
    }

    // Whether any of the n symbols from `first` on is in the window.
    bool touches(std::uint64_t first, std::size_t n) const {
        const std::uint64_t p = std::max(first, shown_.from);
        return p - first < n && shown_.holds(p);
    }
    // Whether the window lies wholly before `pos_`.
    bool window_done() const {
        return stop_after_window_ && pos_ >= shown_.from && pos_ - shown_.from >= shown_.count;
    }

    void fresh_row(rans_row::event what) {
        std::vector<std::uint8_t> bytes = std::move(row_.bytes);
        bytes.clear();
        row_ = rans_row{};
        row_.bytes = std::move(bytes);
        row_.what = what;
        row_.block = blocks_;
    }

    void block_row(std::size_t n, std::size_t table, std::span<const std::uint8_t> head, const std::uint8_t* payload,
                   std::size_t m, const Model& model) {
        fresh_row(rans_row::event::block);
        row_.pos = pos_;
        row_.length = static_cast<std::uint32_t>(n);
        row_.table_bytes = static_cast<std::uint32_t>(table);
        row_.payload_bytes = static_cast<std::uint32_t>(m);
        row_.states = static_cast<std::uint32_t>(std::min<std::size_t>(n, LANES));
        for (std::uint32_t f : model.freq) row_.present += f != 0;
        // (Decoding, the payload's length is checked against its bound and
        // the bytes there are, not yet against its states.)
        const std::size_t states = std::min<std::size_t>(4 * row_.states, m);
        row_.bytes.assign(head.begin(), head.end());
        row_.bytes.insert(row_.bytes.end(), payload, payload + states);
        send();
    }

    void symbol_row(std::size_t i, std::uint32_t s, std::uint32_t before, std::uint32_t after, bool word,
                    const Model& model) {
        if (!shown_.holds(pos_ + i)) return;
        fresh_row(rans_row::event::symbol);
        row_.pos = pos_ + i;
        row_.lane = static_cast<unsigned>(i % LANES);
        row_.symbol = s;
        row_.cum = model.cum[s];
        row_.freq = model.freq[s];
        row_.before = before;
        row_.after = after;
        row_.word = word;
        if (word) {
            row_.word_value = static_cast<std::uint16_t>(after);
            row_.bytes = {static_cast<std::uint8_t>(after), static_cast<std::uint8_t>(after >> 8)};
        }
        send();
    }

    void end_row() {
        if (!shown_.holds(pos_)) return;
        fresh_row(rans_row::event::end);
        row_.pos = pos_;
        row_.bytes = {0};
        send();
    }

    void send() {
        sink_.row(row_);
        // The sink is asked now and then, so that a reader gone away stops a long run.
        if ((++rows_ & 0xFFF) == 0) failed_ = failed_ || sink_.failed();
    }
    bool sink_failed() {
        failed_ = failed_ || sink_.failed();
        return failed_;
    }

    int bad(std::string why) {
        fresh_row(rans_row::event::stop);
        row_.pos = pos_;
        row_.exit_code = EXIT_BAD_STREAM;
        row_.why = std::move(why);
        sink_.row(row_);
        return finish(EXIT_BAD_STREAM, true);
    }

    int stop_early() {
        stopped_ = true;
        return finish(EXIT_DONE);
    }

    int finish(int code, bool told = false) {
        if (code != EXIT_DONE && !told) {
            fresh_row(rans_row::event::stop);
            row_.pos = pos_;
            row_.exit_code = code;
            sink_.row(row_);
        }
        rans_summary s;
        s.exit_code = code;
        s.bytes = reading_ ? reading_->taken() : bytes_;
        s.blocks = blocks_;
        s.symbols = pos_;
        s.stopped = stopped_ && code == EXIT_DONE;
        sink_.end(s);
        return code;
    }

    rans_sink& sink_;
    window shown_;
    bool stop_after_window_;
    rans_row row_;
    std::uint64_t pos_ = 0, blocks_ = 0, bytes_ = 0, rows_ = 0;
    const reader* reading_ = nullptr;  // decoding: the stream, whose bytes taken are the ones read
    bool stopped_ = false, failed_ = false;
};

}  // namespace rk::trace
