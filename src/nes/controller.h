#pragma once
// The controllers: the buttons of each port as one report byte, and the
// ports' strobe and shift registers that the CPU's $4016/$4017 serve.
#include <atomic>
#include <cstdint>

#include "platform.h"
#include "state.h"

namespace NES {

// One standard controller: eight buttons in report order
// (A, B, Select, Start, Up, Down, Left, Right).
class Controller {
public:
    // The pressed buttons as the report byte: the first button in bit 7 down
    // to the last in bit 0. press may run on another thread than the one
    // stepping the console: the byte is written once per change and read
    // once per latch, so a latch sees all eight old states or all eight new
    // ones, without a lock.
    std::atomic<uint8_t> buttons{0};

    Controller() = default;
    explicit Controller(uint8_t report) : buttons(report) {}

    void press(uint8_t report) { buttons.store(report, std::memory_order_relaxed); }
    uint8_t report() const { return buttons.load(std::memory_order_relaxed); }
};

// The report byte of a mask with button i (A first) in bit i.
constexpr uint8_t report_of_mask(unsigned mask) {
    uint8_t report = 0;
    for (int i = 0; i < 8; ++i) report = static_cast<uint8_t>(report << 1 | (mask >> i & 1));
    return report;
}

// The console's two controller ports, $4016 and $4017: the strobe line
// (bit 0 of a $4016 write, which both ports see) and the shift register of
// each port's controller. While the strobe is high the registers hold the
// controllers' buttons; each read with the strobe low moves a register on by
// a place, a 1 coming in at the bottom.
struct ControllerPorts {
    bool strobe = false;
    uint8_t shift[2] = {0, 0};
    // The controllers plugged in (nullptr for an empty port, which reads 0s).
    Controller* plugged[2] = {nullptr, nullptr};

    // A $4016 write.
    void write(uint8_t value) {
        strobe = value & 1;
        if (!strobe) return;
        for (int port = 0; port < 2; ++port) shift[port] = plugged[port] ? plugged[port]->report() : 0;
    }
    // A read of port `port`: the next button in bit 0.
    NES_INLINE uint8_t read(int port) {
        const uint8_t bit = shift[port] >> 7;
        if (!strobe) shift[port] = static_cast<uint8_t>(shift[port] << 1 | 1);
        return bit;
    }
    void state(StateIO& io) {
        io(strobe);
        io(shift);
    }
};

}  // namespace NES
