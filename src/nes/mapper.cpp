// What every board shares through the Mapper base: its links, its state
// block, raising and dropping its IRQ, and the clock conversions of counters.
#include "mapper.h"

#include <algorithm>
#include <vector>

#include "cpu/cpu.h"
#include "ppu.h"

namespace NES {

const uint8_t* Mapper::cartridge_ram(const CPU& cpu) const { return cpu.memory + 0x6000; }

void Mapper::save_nvram(const CPU& cpu, uint8_t* out, size_t size) const {
    std::copy(cartridge_ram(cpu), cartridge_ram(cpu) + std::min(size, WINDOW_RAM), out);
}

void Mapper::load_nvram(CPU& cpu, const uint8_t* in, size_t size) { cpu.load_ram(in, size); }

void Mapper::serialize(uint8_t* block) {
    StateIO io = StateIO::into(block, BOARD_BLOCK_SIZE);
    block_fields(io);
    if (!io.overrun()) return;
    // Fields beyond the block: as many of their bytes as fit.
    std::vector<uint8_t> fields;
    StateIO all(fields);
    block_fields(all);
    std::copy(fields.begin(), fields.begin() + BOARD_BLOCK_SIZE, block);
}

void Mapper::deserialize(const uint8_t* block) {
    StateIO io(block, BOARD_BLOCK_SIZE);
    block_fields(io);
    block_loaded();
}

void Mapper::set_irq(const Components& components, bool active, int64_t at) {
    CPU* cpu = components.cpu;
    if (cpu == nullptr) return;
    if (active)
        cpu->raise_irq(IRQ_BOARD, at);
    else
        cpu->acknowledge_irq(IRQ_BOARD);
}

void Mapper::set_irq(const Components& components, bool active) {
    set_irq(components, active, cycle_of_dot(components, 1, 1));
}

int64_t dots_to_cycles(const PPU& ppu, int64_t cycles) {
    const int64_t now = ppu.total_cycles;
    return dots_of(cycles_in(now) + cycles) - now;
}

int64_t cycle_of_dot(const Components& components, int64_t dots, int64_t dot) {
    if (components.ppu == nullptr) return components.cpu != nullptr ? components.cpu->cycles : 0;
    const int64_t index = components.ppu->total_cycles - dots + dot - 1;  // dots counted from 0
    return cycles_in(index > 0 ? index : 0);
}

int64_t cycle_of_counted(const Components& components, int64_t cycles, int64_t cycle) {
    if (components.ppu == nullptr) return components.cpu != nullptr ? components.cpu->cycles : 0;
    // The console's CPU cycle n ends with dot 3n + 2: the PPU has completed
    // cycles_in(total_cycles) of them.
    const int64_t index = cycles_in(components.ppu->total_cycles) - cycles + cycle - 1;
    return index > 0 ? index : 0;
}

}  // namespace NES
