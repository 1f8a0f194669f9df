// The built-in sample: deterministic generated data of four kinds, made the
// same way on every machine (integer arithmetic only, our own generator, no
// standard distributions, whose results differ between libraries), so that
// benchmark figures and pinned streams refer to the same bytes everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rkbench {

using bytes = std::vector<std::uint8_t>;

enum class sample_kind {
    text,    // English-like prose: words of skewed frequency, punctuation, lines
    binary,  // executable-like: opcodes, little-endian fields, pointers, strings, padding
    skewed,  // independent bytes of a geometric distribution spread over the alphabet
    runs,    // long runs of a few values, now and then a burst of noise
};

inline constexpr sample_kind ALL_SAMPLE_KINDS[] = {sample_kind::text, sample_kind::binary, sample_kind::skewed,
                                                   sample_kind::runs};

const char* kind_name(sample_kind k);

// n bytes of kind k. The same (k, n, seed) always gives the same bytes, and a
// shorter n gives a prefix of a longer one.
bytes make_sample(sample_kind k, std::size_t n, std::uint64_t seed = 1);

struct sample {
    std::string name;
    bytes data;
};

// The default benchmark input: each kind at DEFAULT_SAMPLE_BYTES.
inline constexpr std::size_t DEFAULT_SAMPLE_BYTES = std::size_t{1} << 20;
std::vector<sample> default_samples();

// The inputs whose streams are pinned by the tests: each kind at
// PINNED_SAMPLE_BYTES, long enough for the 16-bit model to halve several times.
inline constexpr std::size_t PINNED_SAMPLE_BYTES = 200000;
std::vector<sample> pinned_samples();

}  // namespace rkbench
