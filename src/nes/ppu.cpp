// Placeholder bodies so the core links while the PPU is written.
#include "ppu.h"

namespace NES {

const uint8_t NTSC_TO_RGB[64][3] = {};

PPU::PPU() {}
PPU::PPU(CPU* c) : cpu(c) {}
void PPU::loadRom(ROM* r) { rom = r; }
void PPU::set_registers() {}
uint8_t PPU::read(uint16_t a) const { return memory[a & 0x3FFF]; }
void PPU::write(uint16_t a, uint8_t value) { memory[a & 0x3FFF] = value; }
void PPU::map_memory(uint16_t&) const {}
uint16_t PPU::get_addr(const uint8_t* p) const { return static_cast<uint16_t>(p - memory); }
void PPU::v_horiz() {}
void PPU::v_vert() {}
void PPU::apply_and_update_registers() {}
void PPU::cycle() { ++total_cycles; }

}  // namespace NES
