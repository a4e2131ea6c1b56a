#pragma once
// CNROM (mapper 3): fixed PRG-ROM as NROM's, one 8 KB CHR-ROM bank.
#include "../mapper.h"
#include "../rom.h"
#include "nrom.h"
#include "paging.h"

namespace NES {

class CNROM : public Mapper {
public:
    int32_t bank = 0;  // selected 8 KB CHR bank as a 1 KB piece index
    // NES 2.0 submapper 2: the ROM drives the bus during register writes.
    bool conflicts = false;

    explicit CNROM(const BoardFacts& facts = BoardFacts{}) : conflicts(facts.submapper == 2) {}

    void mount_prg() override { mount_whole_prg(links); }
    void map_write(uint16_t address, uint8_t& value) override {
        if (address < 0x8000) return;
        ROM* rom = cartridge(links);
        if (rom == nullptr) return;
        const int32_t banks = rom->chr_size / 8192;
        if (banks == 0) return;  // CHR-RAM: nothing to select
        const uint8_t v = conflicts ? bus_conflict(links, address, value) : value;
        bank = (v % banks) * 8;
        select_chr(links, 0x0000, 8, bank / 8);
    }
    void block_fields(StateIO& io) override { io(bank); }
    void block_loaded() override {
        ROM* rom = cartridge(links);
        const int32_t banks = rom != nullptr ? rom->chr_size / 8192 : 0;
        if (banks == 0) {
            bank = 0;
            return;
        }
        // Whole 8 KB bank number (rounded down), wrapped to the CHR-ROM like a write.
        const int32_t bank8 = bank >= 0 ? bank / 8 : -((-(bank + 1)) / 8) - 1;
        bank = ((bank8 % banks) + banks) % banks * 8;
        select_chr(links, 0x0000, 8, bank / 8);
    }
};

}  // namespace NES
