#include "bench/sample.hpp"

#include <array>
#include <cstring>
#include <string_view>

namespace rkbench {

namespace {

// splitmix64: a fixed, well-mixed sequence from any seed.
struct rng {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    // Uniform in [0, n) for n > 0; the bias of the plain modulo is below
    // 2^-40 for the small n used here, and the result is fixed either way.
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
    // Skewed towards 0: the product of two uniform draws, scaled back to [0, n).
    std::uint32_t skewed_below(std::uint32_t n) {
        std::uint64_t a = below(n), b = below(n);
        return static_cast<std::uint32_t>(a * b / n);
    }
    bool chance(std::uint32_t per_thousand) { return below(1000) < per_thousand; }
};

void put(bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

void put_le(bytes& out, std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Prose. Word ranks follow a skewed law, so "the" and "of" are common and the
// tail rare; sentences start with a capital, lines wrap near 72 columns and
// paragraphs are parted by an empty line.
void gen_text(rng& g, bytes& out, std::size_t n) {
    static constexpr std::string_view words[] = {
        "the", "of", "and", "to", "a", "in", "is", "that", "for", "it", "as", "was", "with", "be", "by",
        "on", "not", "he", "this", "are", "or", "his", "from", "at", "which", "but", "have", "an", "had",
        "they", "you", "were", "their", "one", "all", "we", "can", "her", "has", "there", "been", "if",
        "more", "when", "will", "would", "who", "so", "no", "she", "other", "its", "time", "into", "only",
        "some", "could", "new", "them", "man", "these", "than", "two", "may", "first", "then", "any",
        "like", "our", "now", "over", "such", "made", "what", "after", "also", "did", "many", "before",
        "must", "through", "years", "where", "most", "should", "people", "between", "under", "long",
        "interval", "symbol", "model", "stream", "coder", "carry", "range", "byte", "width", "counter",
        "frequency", "decoder", "encoder", "renormalise", "precision", "arithmetic", "register",
        "adaptive", "table", "bound", "total", "order", "entropy", "measure", "inside", "though",
        "without", "against", "however", "question", "government", "number", "problem", "several",
        "because", "during", "children", "morning", "country", "evening", "window", "garden", "river",
        "mountain", "history", "science", "village", "letter", "quickly", "slowly", "carefully",
        "remarkable", "understanding", "conversation", "particularly", "circumstances"};
    constexpr auto nwords = static_cast<std::uint32_t>(std::size(words));
    std::size_t column = 0;
    bool sentence_start = true;
    while (out.size() < n) {
        std::string_view w = words[g.skewed_below(nwords)];
        std::string word(w);
        if (sentence_start) word[0] = static_cast<char>(word[0] - 'a' + 'A');
        sentence_start = false;
        if (g.chance(15)) word = std::to_string(g.below(g.chance(500) ? 100 : 100000));
        const char* tail = "";
        const std::uint32_t p = g.below(1000);
        if (p < 60) {
            tail = ".";
            sentence_start = true;
        } else if (p < 130) {
            tail = ",";
        } else if (p < 136) {
            tail = ";";
        } else if (p < 142) {
            tail = "?";
            sentence_start = true;
        }
        word += tail;
        if (column + 1 + word.size() > 72) {
            out.push_back('\n');
            column = 0;
            if (sentence_start && g.chance(120)) out.push_back('\n');
        } else if (column > 0) {
            out.push_back(' ');
            ++column;
        }
        put(out, word);
        column += word.size();
    }
}

// Machine-code-like sections: opcode bytes from a skewed table with small
// little-endian displacements, tables of 32-bit offsets and 64-bit pointers,
// zero padding to 16 bytes, and a string table of identifiers.
void gen_binary(rng& g, bytes& out, std::size_t n) {
    static constexpr std::uint8_t opcodes[] = {0x48, 0x89, 0x8B, 0xE8, 0x0F, 0x85, 0x84, 0x74, 0x75, 0xC3,
                                               0x83, 0xC7, 0x45, 0x4C, 0x8D, 0x31, 0xC0, 0x39, 0xFF, 0x24,
                                               0x44, 0x24, 0x08, 0x10, 0x18, 0x20, 0xEB, 0x41, 0x5D, 0x55,
                                               0x53, 0x5B, 0xB8, 0x01, 0x00, 0x66, 0x90, 0xCC, 0xF3, 0xC1};
    static constexpr std::string_view parts[] = {"get", "set", "init", "free", "buffer", "stream", "coder",
                                                 "model", "range", "_", "2", "read", "write", "open",
                                                 "close", "size", "count", "std", "vector", "operator"};
    std::uint64_t offset = 0x1000;
    while (out.size() < n) {
        const std::uint32_t section = g.below(100);
        const std::uint32_t len = 256 + g.below(8192);
        const std::size_t end = out.size() + len;
        if (section < 55) {  // code
            while (out.size() < end) {
                out.push_back(opcodes[g.skewed_below(static_cast<std::uint32_t>(std::size(opcodes)))]);
                if (g.chance(250)) {
                    // One draw per statement: the order of function arguments is unspecified.
                    const std::uint32_t displacement = g.skewed_below(4096);
                    put_le(out, displacement, g.chance(500) ? 1 : 4);
                }
            }
        } else if (section < 70) {  // 32-bit offsets, ascending
            while (out.size() < end) {
                offset += 1 + g.skewed_below(600);
                put_le(out, offset, 4);
            }
        } else if (section < 82) {  // 64-bit pointers into a few regions
            while (out.size() < end) {
                const std::uint64_t base = g.chance(700) ? 0x0000555555554000u : 0x00007FFFF7A00000u;
                put_le(out, base + 8 * g.skewed_below(1u << 20), 8);
            }
        } else if (section < 92) {  // identifiers, NUL-terminated
            while (out.size() < end) {
                const std::uint32_t k = 1 + g.below(4);
                for (std::uint32_t i = 0; i < k; ++i)
                    put(out, parts[g.skewed_below(static_cast<std::uint32_t>(std::size(parts)))]);
                out.push_back(0);
            }
        } else {  // padding
            out.insert(out.end(), len / 4, 0);
        }
        while (out.size() % 16) out.push_back(0);
    }
}

// Independent bytes: value k with probability 0.3 * 0.7^k (k capped at 255),
// placed on the alphabet by k -> 167 k + 13 mod 256 so that the common symbols
// lie all over it rather than at its start.
void gen_skewed(rng& g, bytes& out, std::size_t n) {
    while (out.size() < n) {
        std::uint32_t k = 0;
        while (k < 255 && g.below(10) < 7) ++k;
        out.push_back(static_cast<std::uint8_t>(k * 167 + 13));
    }
}

// Runs of 1 to a few thousand bytes of 0x00, 0xFF, a space or some other
// value; one run in twenty is a burst of random bytes instead.
void gen_runs(rng& g, bytes& out, std::size_t n) {
    while (out.size() < n) {
        const std::uint32_t len = 1 + g.skewed_below(4096);
        if (g.chance(50)) {
            for (std::uint32_t i = 0; i < len / 8 + 1; ++i) out.push_back(static_cast<std::uint8_t>(g.next()));
            continue;
        }
        const std::uint32_t p = g.below(10);
        const std::uint8_t v = p < 4 ? 0x00 : p < 6 ? 0xFF : p < 8 ? 0x20 : static_cast<std::uint8_t>(g.next());
        out.insert(out.end(), len, v);
    }
}

}  // namespace

const char* kind_name(sample_kind k) {
    switch (k) {
        case sample_kind::text: return "text";
        case sample_kind::binary: return "binary";
        case sample_kind::skewed: return "skewed";
        case sample_kind::runs: return "runs";
    }
    return "?";
}

bytes make_sample(sample_kind k, std::size_t n, std::uint64_t seed) {
    // Each kind has its own sequence, so that the kinds are unrelated.
    rng g{seed * 0x100000001B3u + static_cast<std::uint64_t>(k)};
    bytes out;
    out.reserve(n + 16384);
    switch (k) {
        case sample_kind::text: gen_text(g, out, n); break;
        case sample_kind::binary: gen_binary(g, out, n); break;
        case sample_kind::skewed: gen_skewed(g, out, n); break;
        case sample_kind::runs: gen_runs(g, out, n); break;
    }
    out.resize(n);
    return out;
}

static std::vector<sample> samples_of(std::size_t n) {
    std::vector<sample> s;
    for (sample_kind k : ALL_SAMPLE_KINDS) s.push_back({kind_name(k), make_sample(k, n)});
    return s;
}

std::vector<sample> default_samples() { return samples_of(DEFAULT_SAMPLE_BYTES); }
std::vector<sample> pinned_samples() { return samples_of(PINNED_SAMPLE_BYTES); }

}  // namespace rkbench
