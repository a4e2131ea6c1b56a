#pragma once
#include <cstdint>

namespace NES {

// One standard controller: eight buttons in report order
// (A, B, Select, Start, Up, Down, Left, Right).
class Controller {
public:
    bool buttons[8] = {};

    Controller() = default;
    explicit Controller(const bool states[8]);

    void update_inputs(const bool states[8]);
    // Report byte: buttons[0] in bit 7 down to buttons[7] in bit 0.
    uint8_t get_input_byte() const;
};

}  // namespace NES
