#include "apu.h"

#include "cpu.h"

namespace NES {

void APU::setCPU(CPU* c) {
    cpu = c;
    apu_clock = c->clock_speed / 2;
}

void APU::write_register(uint16_t, uint8_t) {}

}  // namespace NES
