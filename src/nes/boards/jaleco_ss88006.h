#pragma once
// Jaleco SS88006 (mapper 18). The chip sees CPU A0-A1 and A12-A14 and data
// bits 0-3: each bank number is written as two nibbles, the low one at the
// even address of a pair and the high one at the odd.
// - $8000/$8001, $8002/$8003, $9000/$9001: 8 KB PRG banks at $8000, $A000,
//   $C000; the last 8 KB fixed at $E000;
// - $9002: bit 0 enables the PRG-RAM (off: open bus, writes refused), bit 1
//   lets it be written;
// - $A000-$D003: 1 KB CHR banks, two pairs per $1000 ($A000/$A001 for $0000,
//   $A002/$A003 for $0400, ... $D002/$D003 for $1C00);
// - $E000-$E003: the IRQ reload value, bits 0-3 to 12-15;
// - $F000: acknowledges the IRQ and loads the counter from the reload value;
// - $F001: acknowledges the IRQ; bit 0 counting on, bits 1-3 the counter's
//   width: 16 bits (0), 12 (bit 1), 8 (bit 2), 4 (bit 3; the narrowest bit
//   set wins). The counter counts CPU cycles down in its low `width` bits,
//   the bits above stay; when those bits wrap from 0 the IRQ rises and the
//   count goes on;
// - $F002: the nametables (horizontal, vertical, one-screen page 0, page 1);
// - $F003: the speech chip, not emulated.
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../ppu.h"
#include "paging.h"

namespace NES {

// The SS88006's counter: down every CPU cycle in the bits `control` gives
// (while its bit 0 is set), the bits above kept; the IRQ rises as those bits
// wrap from 0.
struct Ss88006Irq {
    uint16_t reload = 0;
    uint16_t counter = 0;
    uint8_t control = 0;

    uint16_t counting_mask() const {
        if (control & 8) return 0x000F;
        if (control & 4) return 0x00FF;
        if (control & 2) return 0x0FFF;
        return 0xFFFF;
    }
    void run(const Components& links, int64_t cycles) {
        if (!(control & 1) || cycles <= 0) return;
        const uint16_t mask = counting_mask();
        const int64_t low = counter & mask;
        const int64_t period = int64_t(mask) + 1;
        const int64_t wrap_at = low + 1;  // the cycle that takes the counting bits from 0 to all ones
        const uint16_t counted = uint16_t((low - cycles % period + period) % period);
        counter = uint16_t((counter & ~mask) | counted);
        if (cycles >= wrap_at) Mapper::set_irq(links, true, cycle_of_counted(links, cycles, wrap_at));
    }
    int64_t dots_to_irq(const PPU& ppu) const {
        if (!(control & 1)) return NO_IRQ;
        return dots_to_cycles(ppu, int64_t(counter & counting_mask()) + 1);
    }
};

class JalecoSS88006 : public Mapper {
public:
    uint8_t prg[3] = {0, 1, 2};
    uint8_t chr[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    uint8_t ram_control = 0;
    Ss88006Irq irq;

    void mount_prg() override {
        select_banks();
        if (links.cpu != nullptr) links.cpu->follow_board_ram_reads();
    }
    void map_write(uint16_t address, uint8_t& value) override {
        if (address < 0x8000) {
            if (!ram_writable() && links.cpu != nullptr) value = links.cpu->memory[address];
            return;
        }
        const int pair = (address & 3) >> 1;
        const bool high = (address & 1) != 0;
        const uint8_t nibble = value & 0x0F;
        auto set_nibble = [&](uint8_t& reg) { reg = uint8_t(high ? (reg & 0x0F) | nibble << 4 : (reg & 0xF0) | nibble); };
        switch (address & 0xF000) {
            case 0x8000:
                set_nibble(prg[pair]);
                select_banks();
                break;
            case 0x9000:
                if (pair == 0) {
                    set_nibble(prg[2]);
                    select_banks();
                } else if (!high) {
                    ram_control = nibble;
                    if (links.cpu != nullptr) links.cpu->follow_board_ram_reads();
                }
                break;
            case 0xA000:
            case 0xB000:
            case 0xC000:
            case 0xD000: {
                const int slot = ((address >> 12) - 0xA) * 2 + pair;
                set_nibble(chr[slot]);
                select_chr(links, uint16_t(slot * 0x400), 1, chr[slot]);
                break;
            }
            case 0xE000: {
                const int shift = 4 * (address & 3);
                irq.reload = uint16_t((irq.reload & ~(0xF << shift)) | nibble << shift);
                break;
            }
            default:
                switch (address & 3) {
                    case 0:
                        set_irq(links, false);
                        irq.counter = irq.reload;
                        break;
                    case 1:
                        set_irq(links, false);
                        irq.control = nibble;
                        break;
                    case 2: {
                        static constexpr int32_t arrangements[4] = {MIRROR_HORIZONTAL, MIRROR_VERTICAL, one_screen(0),
                                                                    one_screen(1)};
                        set_nametables(links, arrangements[value & 3]);
                        break;
                    }
                    default: break;
                }
                break;
        }
    }
    void count_cycles(int64_t cycles) override { irq.run(links, cycles); }
    int64_t dots_to_irq(const PPU& ppu) const override { return irq.dots_to_irq(ppu); }
    bool reads_ram() const override { return !(ram_control & 1); }
    void state(StateIO& io) override {
        io(prg);
        io(chr);
        io(ram_control);
        io(irq.reload);
        io(irq.counter);
        io(irq.control);
    }

private:
    bool ram_writable() const { return (ram_control & 3) == 3; }
    void select_banks() {
        for (int k = 0; k < 3; ++k) select_prg(links, uint16_t(0x8000 + k * 0x2000), 8, prg[k]);
        select_prg(links, 0xE000, 8, -1);
    }
};

}  // namespace NES
