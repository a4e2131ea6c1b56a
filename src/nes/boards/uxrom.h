#pragma once
// UxROM (mapper 2): a 16 KB PRG bank at $8000, the last 16 KB at $C000.
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../rom.h"
#include "paging.h"

namespace NES {

class UxROM : public Mapper {
public:
    int32_t bank = 0;  // selected 16 KB PRG bank as a 1 KB piece index
    // NES 2.0 submapper 2: the ROM drives the bus during register writes.
    bool conflicts = false;

    explicit UxROM(const BoardFacts& facts = BoardFacts{}) : conflicts(facts.submapper == 2) {}

    void mount_prg() override {
        CPU& cpu = *links.cpu;
        ROM& rom = *cpu.rom;
        rom.copy_prg(cpu.memory + 0x8000, bank, 16);
        rom.copy_prg(cpu.memory + 0xC000, rom.prg_size / 1024 - 16, 16);
    }
    void map_write(uint16_t address, uint8_t& value) override {
        if (address < 0x8000) return;
        const uint8_t v = conflicts ? bus_conflict(links, address, value) : value;
        bank = (v << 4) & 0xFF;
        if (links.cpu != nullptr && links.cpu->rom != nullptr) mount_prg();
    }
    void block_fields(StateIO& io) override { io(bank); }
    void block_loaded() override {
        // Reduced like a written value: 16 KB bank 0-15 as a piece index.
        bank &= 0xF0;
        if (links.cpu != nullptr && links.cpu->rom != nullptr) mount_prg();
    }
};

}  // namespace NES
