#pragma once
// Mapper 34, two boards: BNROM (a 32 KB PRG bank from a latch at
// $8000-$FFFF, CHR-RAM) and NINA-001 (registers at $7FFD-$7FFF: a 32 KB PRG
// bank and two 4 KB CHR-ROM banks; the writes reach the cartridge RAM too).
// NES 2.0 submapper 1 is NINA-001 and 2 BNROM; otherwise NINA-001 is told
// by its CHR-ROM of more than 8 KB.
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "paging.h"

namespace NES {

class BNROM_NINA001 : public Mapper {
public:
    bool nina = false;
    uint8_t prg = 0;
    uint8_t chr[2] = {0, 1};

    explicit BNROM_NINA001(const BoardFacts& facts)
        : nina(facts.submapper == 1 || (facts.submapper != 2 && facts.chr_size > 8192)) {}

    void mount_prg() override { select_prg(links, 0x8000, 32, prg); }
    void mount_chr() override {
        if (!nina) return;
        select_chr(links, 0x0000, 4, chr[0]);
        select_chr(links, 0x1000, 4, chr[1]);
    }
    void map_write(uint16_t address, uint8_t& value) override {
        if (!nina) {
            if (address < 0x8000) return;
            prg = value;
            select_prg(links, 0x8000, 32, prg);
            return;
        }
        switch (address) {
            case 0x7FFD:
                prg = value & 1;
                select_prg(links, 0x8000, 32, prg);
                break;
            case 0x7FFE:
            case 0x7FFF:
                chr[address - 0x7FFE] = value & 0x0F;
                select_chr(links, address == 0x7FFE ? 0x0000 : 0x1000, 4, chr[address - 0x7FFE]);
                break;
            default: break;
        }
    }
    void state(StateIO& io) override {
        io(prg);
        io(chr);
    }
};

}  // namespace NES
