#pragma once
// What differs between compilers and processors: inlining hints, bit scans
// and whether SSE2 instructions can be used.
#include <cstdint>
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif
// x86-64 code that picks a faster path at run time: the target attribute
// compiles a function for more instructions, cpu_features() says whether
// the processor has them.
#if defined(__GNUC__) && defined(__x86_64__)
#include <cpuid.h>
#define NES_X86_DISPATCH 1
#endif

// NES_LIKELY(condition): the branch the compiler lays out straight.
#if defined(__GNUC__)
#define NES_LIKELY(condition) __builtin_expect(!!(condition), 1)
#else
#define NES_LIKELY(condition) (condition)
#endif

#if defined(__GNUC__)
#define NES_INLINE inline __attribute__((always_inline))
#define NES_NOINLINE __attribute__((noinline))
#define NES_INLINE_LAMBDA __attribute__((always_inline))
#elif defined(_MSC_VER)
#define NES_INLINE __forceinline
#define NES_NOINLINE __declspec(noinline)
#define NES_INLINE_LAMBDA
#else
#define NES_INLINE inline
#define NES_NOINLINE
#define NES_INLINE_LAMBDA
#endif

// MSVC does not define __SSE2__, but every x86-64 processor has SSE2.
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define NES_SSE2 1
#endif

namespace NES {

// Index of the lowest set bit; `value` must not be 0.
inline int lowest_set_bit(uint64_t value) {
#if defined(__GNUC__)
    return __builtin_ctzll(value);
#elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_ARM64))
    unsigned long index;
    _BitScanForward64(&index, value);
    return static_cast<int>(index);
#else
    int index = 0;
    while (!(value & 1)) {
        value >>= 1;
        ++index;
    }
    return index;
#endif
}

// Index of the highest set bit; `value` must not be 0.
inline int highest_set_bit(uint64_t value) {
#if defined(__GNUC__)
    return 63 - __builtin_clzll(value);
#elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_ARM64))
    unsigned long index;
    _BitScanReverse64(&index, value);
    return static_cast<int>(index);
#else
    int index = 0;
    while (value >>= 1) ++index;
    return index;
#endif
}

// Instructions beyond x86-64's baseline that the processor and the system
// support (all false on other processors and compilers).
struct CpuFeatures {
    bool sse41 = false;
    bool pclmul = false;
    bool avx2 = false;
    bool avx512_clmul = false;  // AVX-512 F and VL with carry-less multiplication (VPCLMULQDQ)
};

inline const CpuFeatures& cpu_features() {
    static const CpuFeatures features = [] {
        CpuFeatures found;
#if defined(NES_X86_DISPATCH)
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(1, &a, &b, &c, &d)) return found;
        found.sse41 = (c >> 19) & 1;
        found.pclmul = (c >> 1) & 1;
        uint64_t enabled = 0;  // the register states the system saves (XCR0)
        if ((c >> 27) & 1) {
            uint32_t low = 0, high = 0;
            __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
            enabled = (uint64_t(high) << 32) | low;
        }
        const bool ymm = (enabled & 0x06) == 0x06, zmm = (enabled & 0xE6) == 0xE6;
        if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) {
            found.avx2 = ymm && ((b >> 5) & 1);
            found.avx512_clmul = zmm && ((b >> 16) & 1) && ((b >> 31) & 1) && ((c >> 10) & 1);
        }
#endif
        return found;
    }();
    return features;
}

}  // namespace NES
