#include "apu.h"

#include "cpu.h"

namespace NES {

void APU::setCPU(CPU* c) {
    cpu = c;
    apu_clock = c->clock_speed / 2;
}

void APU::write_register(uint16_t, uint8_t) {}

void APU::state(StateIO& io) {
    io(cycles);
    io(length);
}

const char* APU::state_error() const { return cycles < 0 ? "the APU cycle count is negative" : nullptr; }

}  // namespace NES
