// Which of the rANS kernels runs: the scalar reference (rans.hpp) or one of
// the SIMD ones (x86/, arm/), chosen once by what the processor has. Every
// kernel writes and reads the same bytes, so the choice is one of speed only.
//
// The paths, lowest first. On x86-64: scalar, sse4.1, avx2, avx512 (F, BW and
// VL); on 64-bit ARM: scalar, neon (always there). Elsewhere the scalar one
// alone. A method whose lane count a path does not fit takes the next path
// below it that does (coder.hpp).
//
// The environment variable RANGEKIT_SIMD, read at the first choice, names a
// path: that one, or the highest below it that the processor has ("scalar"
// always runs the reference); "auto", an unset or unknown name: the best.
// set_path() changes it at run time, for every thread at once.
#pragma once

#include <atomic>
#include <cstdlib>
#include <string_view>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define RANGEKIT_RANS_X86 1
#else
#define RANGEKIT_RANS_X86 0
#endif
#if defined(__aarch64__) && defined(__ARM_NEON)
#define RANGEKIT_RANS_NEON 1
#else
#define RANGEKIT_RANS_NEON 0
#endif

namespace rk::rans::simd {

enum class path : int { scalar, sse41, avx2, avx512, neon };

inline constexpr path all_paths[] = {path::scalar, path::sse41, path::avx2, path::avx512, path::neon};

constexpr std::string_view name(path p) {
    switch (p) {
        case path::scalar: return "scalar";
        case path::sse41: return "sse4.1";
        case path::avx2: return "avx2";
        case path::avx512: return "avx512";
        case path::neon: return "neon";
    }
    return "scalar";
}

// The path of a name, or false.
constexpr bool parse(std::string_view s, path& p) {
    for (path q : all_paths)
        if (s == name(q)) {
            p = q;
            return true;
        }
    return false;
}

// Whether this build has the path and the processor runs it.
inline bool supported(path p) {
#if RANGEKIT_RANS_X86
    __builtin_cpu_init();  // needed where this runs before the constructors (a static's initialiser)
#endif
    switch (p) {
        case path::scalar: return true;
#if RANGEKIT_RANS_X86
        case path::sse41: return __builtin_cpu_supports("sse4.1");
        case path::avx2: return __builtin_cpu_supports("avx2");
        case path::avx512:
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512vl");
#endif
#if RANGEKIT_RANS_NEON
        case path::neon: return true;
#endif
        default: return false;
    }
}

// The highest supported path at or below p (the same family: an x86 name
// never picks NEON, nor the other way round).
inline path highest_up_to(path p) {
    if (p == path::neon) return supported(p) ? p : path::scalar;
    for (int q = static_cast<int>(p); q > 0; --q)
        if (supported(static_cast<path>(q))) return static_cast<path>(q);
    return path::scalar;
}

inline path best() {
    static const path b = supported(path::neon) ? path::neon : highest_up_to(path::avx512);
    return b;
}

// The first choice: RANGEKIT_SIMD's, else the best.
inline path from_environment() {
#if RANGEKIT_RANS_X86 || RANGEKIT_RANS_NEON
    const char* env = std::getenv("RANGEKIT_SIMD");
    path p = path::scalar;
    if (env == nullptr || !parse(env, p)) return best();
    return highest_up_to(p);
#else
    // The scalar path is the only one; nor is the environment read where
    // there is none (the WebAssembly module imports no call for it).
    return path::scalar;
#endif
}

inline std::atomic<int>& choice() {
    static std::atomic<int> c{static_cast<int>(from_environment())};
    return c;
}

// The path in use.
inline path active() { return static_cast<path>(choice().load(std::memory_order_relaxed)); }

// Sets the path in use; false (and nothing changed) when the processor or
// the build lacks it.
inline bool set_path(path p) {
    if (!supported(p)) return false;
    choice().store(static_cast<int>(p), std::memory_order_relaxed);
    return true;
}

// By name: a path's, or "auto" for the best; false for any other name, or a
// path not supported here.
inline bool set_path(std::string_view s) {
    path p = path::scalar;
    if (s == "auto") return set_path(best());
    return parse(s, p) && set_path(p);
}

}  // namespace rk::rans::simd
