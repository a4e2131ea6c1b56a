#pragma once
// NROM (mapper 0): 16 or 32 KB of PRG-ROM and 8 KB of CHR, no registers.
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../rom.h"

namespace NES {

// NROM and CNROM with 16 KB of PRG-ROM: $C000-$FFFF answer with $8000-$BFFF
// through the CPU's fold instead of a second copy.
inline void mount_whole_prg(const Components& c) {
    CPU& cpu = *c.cpu;
    ROM& rom = *cpu.rom;
    cpu.set_upper_fold(rom.prg_size >= 0x4000 && rom.prg_size <= 0x7FFF);
    rom.copy_prg(cpu.memory + 0x8000, 0, rom.prg_size / 1024 < 32 ? rom.prg_size / 1024 : 32);
}

class NROM : public Mapper {
public:
    void mount_prg() override { mount_whole_prg(links); }
};

// Inert board for mapper numbers without a board of their own.
class DEFAULT_MAPPER : public Mapper {
public:
    explicit DEFAULT_MAPPER(int32_t board_number) { number = board_number; }
};

}  // namespace NES
