#pragma once
// MMC1A (mapper 155): the MMC1 whose PRG bank bit 4 leaves the PRG-RAM on
// (on later revisions it disables it); the SNROM-style disable by the CHR
// bank's bit 4 is the board's and stays.
#include "mmc1.h"

namespace NES {

class MMC1A : public MMC1 {
public:
    explicit MMC1A(const BoardFacts& facts) : MMC1(facts) { prg_bit_disables_ram = false; }
};

}  // namespace NES
