#include "controller.h"

namespace NES {

Controller::Controller(const bool states[8]) { update_inputs(states); }

void Controller::update_inputs(const bool states[8]) {
    uint8_t report = 0;
    for (int i = 0; i < 8; ++i) report = static_cast<uint8_t>((report << 1) | (states[i] ? 1 : 0));
    buttons.store(report, std::memory_order_relaxed);
}

}  // namespace NES
