#include "controller.h"

namespace NES {

Controller::Controller(const bool states[8]) { update_inputs(states); }

void Controller::update_inputs(const bool states[8]) {
    for (int i = 0; i < 8; ++i) buttons[i] = states[i];
}

uint8_t Controller::get_input_byte() const {
    uint8_t report = 0;
    for (int i = 0; i < 8; ++i) report = static_cast<uint8_t>((report << 1) | (buttons[i] ? 1 : 0));
    return report;
}

}  // namespace NES
