#pragma once
// Mapper 185: CNROM whose CHR-ROM answers only to the right latch value, a
// copy protection. NES 2.0 submappers 4-7 name the value (its low two bits
// 0-3); without one, the CHR-ROM shows when the low nibble is not 0 and the
// value is not $13, which all but one game expect. While it is off, the
// pattern tables read as the low byte of their address (open bus). The ROM
// drives the bus during latch writes.
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../ppu.h"
#include "nrom.h"
#include "paging.h"

namespace NES {

class CNROM185 : public Mapper {
public:
    int32_t submapper = 0;
    uint8_t latch = 0;
    bool chr_on = true;

    explicit CNROM185(const BoardFacts& facts) : submapper(facts.submapper) {}

    void mount_prg() override { mount_whole_prg(links); }
    void map_write(uint16_t address, uint8_t& value) override {
        if (address < 0x8000) return;
        latch = bus_conflict(links, address, value);
        chr_on = submapper >= 4 ? (latch & 3) == submapper - 4 : (latch & 0x0F) != 0 && latch != 0x13;
        if (chr_on) {
            select_chr(links, 0x0000, 8, latch & 3);
        } else if (links.ppu != nullptr) {
            for (int address_low = 0; address_low < 0x2000; ++address_low)
                links.ppu->memory[address_low] = uint8_t(address_low);
            touch(links, links.ppu->memory, 0x2000);
        }
    }
    void state(StateIO& io) override {
        io(latch);
        io(chr_on);
    }
};

}  // namespace NES
