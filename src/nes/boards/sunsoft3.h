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
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../ppu.h"
#include "paging.h"

namespace NES {

// The Sunsoft-3's 16-bit counter: down every CPU cycle while counting; the
// wrap from $0000 to $FFFF raises the IRQ and stops it.
struct Sunsoft3Irq {
    uint16_t counter = 0;
    bool counting = false;

    void run(const Components& links, int64_t cycles) {
        if (!counting || cycles <= 0) return;
        const int64_t wrap_at = int64_t(counter) + 1;  // the cycle that takes $0000 to $FFFF, counted from 1
        if (cycles < wrap_at) {
            counter = uint16_t(counter - cycles);
            return;
        }
        counter = 0xFFFF;
        counting = false;
        Mapper::set_irq(links, true, cycle_of_counted(links, cycles, wrap_at));
    }
    int64_t dots_to_irq(const PPU& ppu) const { return counting ? dots_to_cycles(ppu, int64_t(counter) + 1) : NO_IRQ; }
};

class Sunsoft3 : public Mapper {
public:
    uint8_t chr[4] = {0, 1, 2, 3};
    uint8_t prg = 0;
    Sunsoft3Irq irq;
    bool low_byte_next = false;  // the $C800 toggle

    void mount_prg() override { select_banks(); }
    void map_write(uint16_t address, uint8_t& value) override {
        if (address < 0x8000) return;
        if (!(address & 0x0800)) {
            set_irq(links, false);
            return;
        }
        switch (address & 0xF000) {
            case 0x8000:
            case 0x9000:
            case 0xA000:
            case 0xB000: {
                const int slot = (address >> 12) & 3;
                chr[slot] = value;
                select_chr(links, uint16_t(slot * 0x800), 2, value);
                break;
            }
            case 0xC000:
                if (low_byte_next)
                    irq.counter = uint16_t((irq.counter & 0xFF00) | value);
                else
                    irq.counter = uint16_t((irq.counter & 0x00FF) | value << 8);
                low_byte_next = !low_byte_next;
                break;
            case 0xD000:
                irq.counting = (value & 0x10) != 0;
                low_byte_next = false;
                break;
            case 0xE000: {
                static constexpr int32_t arrangements[4] = {MIRROR_VERTICAL, MIRROR_HORIZONTAL, one_screen(0),
                                                            one_screen(1)};
                set_nametables(links, arrangements[value & 3]);
                break;
            }
            default:
                prg = value;
                select_banks();
                break;
        }
    }
    void count_cycles(int64_t cycles) override { irq.run(links, cycles); }
    int64_t dots_to_irq(const PPU& ppu) const override { return irq.dots_to_irq(ppu); }
    void state(StateIO& io) override {
        io(chr);
        io(prg);
        io(irq.counter);
        io(irq.counting);
        io(low_byte_next);
    }

private:
    void select_banks() {
        select_prg(links, 0x8000, 16, prg);
        select_prg(links, 0xC000, 16, -1);
    }
};

}  // namespace NES
