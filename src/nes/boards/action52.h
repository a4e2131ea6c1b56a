#pragma once
// Action 52 and Cheetahmen II (mapper 228): a write to $8000-$FFFF latches
// its address and the data's bits 0-1. Address bits 0-3 and the data bits
// select an 8 KB CHR bank (address bits above the data's); bits 6-10 a
// 16 KB PRG bank within the 512 KB chip bits 11-12 enable; bit 5 shows that
// bank at both $8000 and $C000, else its even bank at $8000 and the odd one
// at $C000; bit 13 the nametables (0 vertical, 1 horizontal). Action 52
// carries three 512 KB chips in chip places 0, 1 and 3 (1.5 MB of PRG-ROM):
// chip 3 is the image's third 512 KB and chip place 2 reads as the open bus.
// The 4-bit RAM some describe at $4020-$5FFF is on neither cartridge.
#include <cstring>

#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../ppu.h"
#include "../rom.h"
#include "paging.h"

namespace NES {

class Action52 : public Mapper {
public:
    uint16_t address_latch = 0;
    uint8_t data_latch = 0;

    void mount_prg() override { select_banks(); }
    void map_write(uint16_t address, uint8_t& value) override {
        if (address < 0x8000) return;
        address_latch = address;
        data_latch = value & 3;
        select_banks();
        select_chr(links, 0x0000, 8, ((address_latch & 0x0F) << 2) | data_latch);
        set_nametables(links, (address_latch & 0x2000) ? MIRROR_HORIZONTAL : MIRROR_VERTICAL);
    }
    void state(StateIO& io) override {
        io(address_latch);
        io(data_latch);
    }

private:
    void select_banks() {
        ROM* rom = cartridge(links);
        if (rom == nullptr || links.cpu == nullptr) return;
        int chip = (address_latch >> 11) & 3;
        const int page = (address_latch >> 6) & 0x1F;
        const bool three_chips = rom->prg_size == 3 * 512 * 1024;
        if (three_chips && chip == 2) {
            for (int at = 0x8000; at < 0x10000; ++at) links.cpu->memory[at] = uint8_t(at >> 8);
            touch(links, links.cpu->memory + 0x8000, 0x8000);
            return;
        }
        if (three_chips && chip == 3) chip = 2;
        const int32_t bank = chip * 32 + page;
        const bool same = (address_latch & 0x20) != 0;
        select_prg(links, 0x8000, 16, same ? bank : bank & ~1);
        select_prg(links, 0xC000, 16, same ? bank : bank | 1);
    }
};

}  // namespace NES
