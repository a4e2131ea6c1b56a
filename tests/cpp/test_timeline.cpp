// The clock ratio's helpers: the conversions every unit makes between CPU
// cycles and PPU dots, checked against their definitions over both signs
// (an NMI output can rise before the first sample of a loaded clock).
#include <gtest/gtest.h>

#include <cstdint>

#include "timeline.h"

namespace {

TEST(TimelineClock, ConversionsMatchTheirDefinitions) {
    const int64_t far = int64_t(1) << 46;
    for (const int64_t base : {int64_t(0), far}) {
        for (int64_t d = -13; d <= 13; ++d) {
            const int64_t dots = base + d;
            const int64_t reaching = NES::cycles_reaching(dots);
            EXPECT_GE(NES::dots_of(reaching), dots) << dots;
            EXPECT_LT(NES::dots_of(reaching - 1), dots) << dots;
            if (dots < 0) continue;
            const int64_t whole = NES::cycles_in(dots);
            EXPECT_LE(NES::dots_of(whole), dots) << dots;
            EXPECT_GT(NES::dots_of(whole + 1), dots) << dots;
        }
    }
}

TEST(TimelineClock, AccessAndSampleDotsLieInsideTheirCycle) {
    for (const int64_t cycle : {int64_t(0), int64_t(1), int64_t(29780), int64_t(1) << 40}) {
        for (const int64_t dot : {NES::access_dot(cycle), NES::nmi_sample_dot(cycle)}) {
            EXPECT_GT(dot, NES::dots_of(cycle)) << cycle;
            EXPECT_LT(dot, NES::dots_of(cycle + 1)) << cycle;
            EXPECT_EQ(NES::cycles_in(dot), cycle);
        }
        EXPECT_LT(NES::access_dot(cycle), NES::nmi_sample_dot(cycle));
    }
}

}  // namespace
