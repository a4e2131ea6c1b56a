#pragma once
#include <cstdint>

#include "state.h"

namespace NES {

class CPU;

// Samples in one audio block.
constexpr int BUFFER_LEN = 1024;

// The audio processing unit. For now it keeps the APU clock, which the
// console steps at half the CPU rate; the sound channels come later.
class APU {
public:
    CPU* cpu = nullptr;
    int64_t cycles = 0;
    int32_t apu_clock = 0;
    int32_t sample_rate = 0;
    uint8_t length[4] = {0, 0, 0, 0};

    void setCPU(CPU* cpu);
    // Immediate effect of a CPU write to an APU register ($4000-$4013, $4015, $4017).
    void write_register(uint16_t address, uint8_t value);
    // Value of a $4015 read.
    uint8_t read_status() const { return length[0] != 0 ? 1 : 0; }
    void cycle() { ++cycles; }

    // Every field the APU needs to go on exactly.
    void state(StateIO& io);
    // Why the fields just loaded by state() cannot run, or nullptr.
    const char* state_error() const;
};

}  // namespace NES
