#include <gtest/gtest.h>

#include "controller.h"

TEST(Controller, ReportByteOrdersButtonsFromBit7) {
    const bool a_and_start[8] = {true, false, false, true, false, false, false, false};
    NES::Controller pad(a_and_start);
    EXPECT_EQ(pad.get_input_byte(), 0x90);

    const bool right_only[8] = {false, false, false, false, false, false, false, true};
    pad.update_inputs(right_only);
    EXPECT_EQ(pad.get_input_byte(), 0x01);

    EXPECT_EQ(NES::Controller().get_input_byte(), 0x00);
}
