#pragma once
#include <atomic>
#include <cstdint>

namespace NES {

// One standard controller: eight buttons in report order
// (A, B, Select, Start, Up, Down, Left, Right).
class Controller {
public:
    // The pressed buttons as the report byte: the first button in bit 7 down
    // to the last in bit 0. update_inputs may run on another thread than the
    // one stepping the console: the byte is written once per update and read
    // once per latch, so a latch sees all eight old states or all eight new
    // ones, without a lock.
    std::atomic<uint8_t> buttons{0};

    Controller() = default;
    explicit Controller(const bool states[8]);

    void update_inputs(const bool states[8]);
    uint8_t get_input_byte() const { return buttons.load(std::memory_order_relaxed); }
};

}  // namespace NES
