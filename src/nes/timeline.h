// The console's clocks side by side: the one home of the ratio between the
// CPU's cycles and the PPU's dots, and of the dots at which a CPU cycle's
// bus access and NMI sample happen.
#pragma once
#include <cstdint>

namespace NES {

// PPU dots per CPU cycle (NTSC). CPU cycle c spans dots 3c to 3c + 2,
// counted from dot 0 of the console.
constexpr int64_t DOTS_PER_CYCLE = 3;

// The PPU's dot count once it has done the dots of `cycles` CPU cycles.
constexpr int64_t dots_of(int64_t cycles) { return DOTS_PER_CYCLE * cycles; }
// CPU cycles whole within `dots` dots (`dots` >= 0).
constexpr int64_t cycles_in(int64_t dots) { return dots / DOTS_PER_CYCLE; }
// The first CPU cycle count c with dots_of(c) >= `dots`, for any sign.
constexpr int64_t cycles_reaching(int64_t dots) {
    return dots <= 0 ? -((-dots) / DOTS_PER_CYCLE) : (dots + DOTS_PER_CYCLE - 1) / DOTS_PER_CYCLE;
}

// Where the PPU stands, in dots, when the CPU's bus access of CPU cycle c
// happens: after dot 3c + ACCESS_DOT - 1 (the PPU's total_cycles is
// 3c + ACCESS_DOT), the first of the cycle's three dots done.
constexpr int64_t ACCESS_DOT = 1;
constexpr int64_t access_dot(int64_t cycle) { return dots_of(cycle) + ACCESS_DOT; }
// The CPU samples its NMI input once per cycle, after dot 3c + NMI_SAMPLE_DOT - 1
// of cycle c: an NMI output that rose by then is latched in that cycle.
constexpr int64_t NMI_SAMPLE_DOT = 2;
constexpr int64_t nmi_sample_dot(int64_t cycle) { return dots_of(cycle) + NMI_SAMPLE_DOT; }

}  // namespace NES
