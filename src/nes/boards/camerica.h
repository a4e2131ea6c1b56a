#pragma once
// Camerica BF909x (mapper 71): a 16 KB PRG bank at $8000 from writes to
// $C000-$FFFF, the last 16 KB at $C000. The BF9097 (Fire Hawk; NES 2.0
// submapper 1) also picks a one-screen page with bit 4 of writes to
// $8000-$9FFF; without a submapper writes to $9000-$9FFF do, as Fire Hawk's.
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "paging.h"

namespace NES {

class Camerica : public Mapper {
public:
    uint8_t bank = 0;
    uint16_t mirroring_from = 0x9000;

    explicit Camerica(const BoardFacts& facts) : mirroring_from(facts.submapper == 1 ? 0x8000 : 0x9000) {}

    void mount_prg() override { select_banks(); }
    void map_write(uint16_t address, uint8_t& value) override {
        if (address >= 0xC000) {
            bank = value;
            select_banks();
        } else if (address >= mirroring_from && address < 0xA000) {
            set_nametables(links, one_screen((value >> 4) & 1));
        }
    }
    void state(StateIO& io) override { io(bank); }

private:
    void select_banks() {
        select_prg(links, 0x8000, 16, bank);
        select_prg(links, 0xC000, 16, -1);
    }
};

}  // namespace NES
