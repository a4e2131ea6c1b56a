#pragma once
// Sunsoft-3 (mapper 67). Registers by address mask $F800:
// - $8800, $9800, $A800, $B800: 2 KB CHR banks at $0000, $0800, $1000, $1800;
// - $C800: the IRQ counter itself, high byte first, then low (a toggle that a
//   write to $D800 resets);
// - $D800 bit 4: the counter counts CPU cycles down while set; when it wraps
//   from $0000 to $FFFF it raises the IRQ and stops counting;
// - $E800: the nametables (vertical, horizontal, one-screen page 0, page 1);
// - $F800: the 16 KB PRG bank at $8000; the last 16 KB fixed at $C000.
// Any write to $8000-$FFFF with address bit 11 clear acknowledges the IRQ.
#include "../cpu.h"
#include "../mapper.h"
#include "../ppu.h"
#include "paging.h"

namespace NES {

class Sunsoft3 : public Mapper {
public:
    uint8_t chr[4] = {0, 1, 2, 3};
    uint8_t prg = 0;
    uint16_t irq_counter = 0;
    bool counting = false;
    bool low_byte_next = false;  // the $C800 toggle

    void mount_prg(CPU& cpu) override { select_banks(Components{&cpu, cpu.ppu, cpu.apu}); }
    void map_write(Components c, uint16_t address, uint8_t& value) override {
        if (address < 0x8000) return;
        if (!(address & 0x0800)) {
            set_irq(c, false);
            return;
        }
        switch (address & 0xF000) {
            case 0x8000:
            case 0x9000:
            case 0xA000:
            case 0xB000: {
                const int slot = (address >> 12) & 3;
                chr[slot] = value;
                select_chr(c, uint16_t(slot * 0x800), 2, value);
                break;
            }
            case 0xC000:
                if (low_byte_next)
                    irq_counter = uint16_t((irq_counter & 0xFF00) | value);
                else
                    irq_counter = uint16_t((irq_counter & 0x00FF) | value << 8);
                low_byte_next = !low_byte_next;
                break;
            case 0xD000:
                counting = (value & 0x10) != 0;
                low_byte_next = false;
                break;
            case 0xE000: {
                static constexpr int32_t arrangements[4] = {MIRROR_VERTICAL, MIRROR_HORIZONTAL, one_screen(0),
                                                            one_screen(1)};
                set_nametables(c, arrangements[value & 3]);
                break;
            }
            default:
                prg = value;
                select_banks(c);
                break;
        }
    }
    void count_cycles(Components c, int64_t cycles) override {
        if (!counting || cycles <= 0) return;
        const int64_t wrap_at = int64_t(irq_counter) + 1;  // the cycle that takes $0000 to $FFFF, counted from 1
        if (cycles < wrap_at) {
            irq_counter = uint16_t(irq_counter - cycles);
            return;
        }
        irq_counter = 0xFFFF;
        counting = false;
        set_irq(c, true, cycle_of_counted(c, cycles, wrap_at));
    }
    int64_t dots_to_irq(const PPU& ppu) const override {
        return counting ? dots_to_cycles(ppu, int64_t(irq_counter) + 1) : NO_IRQ;
    }
    void state(StateIO& io) override {
        io(chr);
        io(prg);
        io(irq_counter);
        io(counting);
        io(low_byte_next);
    }

private:
    void select_banks(const Components& c) {
        select_prg(c, 0x8000, 16, prg);
        select_prg(c, 0xC000, 16, -1);
    }
};

}  // namespace NES
