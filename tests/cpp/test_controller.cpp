#include <gtest/gtest.h>

#include "controller.h"

TEST(Controller, ReportByteOrdersButtonsFromBit7) {
    NES::Controller pad(NES::report_of_mask(0x09));  // A and Start
    EXPECT_EQ(pad.report(), 0x90);

    pad.press(NES::report_of_mask(0x80));  // Right
    EXPECT_EQ(pad.report(), 0x01);

    EXPECT_EQ(NES::Controller().report(), 0x00);
}

TEST(Controller, ReportOfMaskReversesTheBits) {
    struct Case {
        unsigned mask;
        uint8_t report;
    };
    for (const Case& c : {Case{0x00, 0x00}, Case{0x01, 0x80}, Case{0x02, 0x40}, Case{0x0F, 0xF0}, Case{0x5A, 0x5A},
                          Case{0x81, 0x81}, Case{0xFF, 0xFF}, Case{0x1FF, 0xFF}})
        EXPECT_EQ(NES::report_of_mask(c.mask), c.report) << c.mask;
}
