#pragma once
// Taito TC0190 (mapper 33) and TC0690 (mapper 48). Registers (address
// & $E003 on the TC0690, & $A003 on the TC0190):
//   $8000 8 KB PRG at $8000 (bits 0-5; on the TC0190 bit 6 is the mirroring)
//   $8001 8 KB PRG at $A000     $8002, $8003 2 KB CHR at $0000, $0800
//   $A000-$A003 1 KB CHR at $1000-$1C00; the last two 8 KB banks are fixed
// TC0690 only: $C000 IRQ latch (written inverted), $C001 reload, $C002
// enable, $C003 disable and acknowledge, $E000 bit 6 mirroring. Its IRQ
// counts lines as the MMC3's does (the few cycles it is reported to come
// later on the console are left out).
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../ppu.h"
#include "mmc3.h"
#include "paging.h"

namespace NES {

class TaitoTC0190 : public Mapper {
public:
    bool tc0690 = false;
    uint8_t prg[2] = {0, 1};
    uint8_t chr2k[2] = {0, 1};
    uint8_t chr1k[4] = {4, 5, 6, 7};
    int32_t irq_counter = 0;
    uint8_t irq_latch = 0;
    bool irq_enabled = false;

    explicit TaitoTC0190(bool is_tc0690) : tc0690(is_tc0690) {}

    void mount_prg() override { select_banks(); }
    void map_write(uint16_t address, uint8_t& value) override {
        if (address < 0x8000) return;
        switch (address & (tc0690 ? 0xE003 : 0xA003)) {
            case 0x8000:
                prg[0] = value & 0x3F;
                if (!tc0690) set_nametables(links, (value & 0x40) ? MIRROR_HORIZONTAL : MIRROR_VERTICAL);
                select_banks();
                break;
            case 0x8001:
                prg[1] = value & 0x3F;
                select_banks();
                break;
            case 0x8002:
            case 0x8003: {
                const int n = address & 1;
                chr2k[n] = value;
                select_chr(links, uint16_t(n * 0x800), 2, value);
                break;
            }
            case 0xA000:
            case 0xA001:
            case 0xA002:
            case 0xA003: {
                const int n = address & 3;
                chr1k[n] = value;
                select_chr(links, uint16_t(0x1000 + n * 0x400), 1, value);
                break;
            }
            case 0xC000: irq_latch = uint8_t(value ^ 0xFF); break;
            case 0xC001: irq_counter = 0; break;
            case 0xC002: irq_enabled = true; break;
            case 0xC003:
                irq_enabled = false;
                set_irq(links, false);
                break;
            case 0xE000: set_nametables(links, (value & 0x40) ? MIRROR_HORIZONTAL : MIRROR_VERTICAL); break;
            default: break;
        }
    }
    void clock() override {
        if (mmc3_counting(*links.ppu) && mmc3_count(irq_counter, irq_latch) && irq_enabled) set_irq(links, true);
    }
    int64_t dots_to_irq(const PPU& ppu) const override {
        return irq_enabled ? mmc3_dots_to_irq(ppu, irq_counter, irq_latch) : NO_IRQ;
    }
    void state(StateIO& io) override {
        io(prg);
        io(chr2k);
        io(chr1k);
        io(irq_counter);
        io(irq_latch);
        io(irq_enabled);
    }

private:
    void select_banks() {
        select_prg(links, 0x8000, 8, prg[0]);
        select_prg(links, 0xA000, 8, prg[1]);
        select_prg(links, 0xC000, 8, -2);
        select_prg(links, 0xE000, 8, -1);
    }
};

}  // namespace NES
