#pragma once
// Konami VRC7 (mapper 85): three switchable 8 KB PRG banks (the last fixed at
// $E000), eight 1 KB CHR banks, mirroring, the VRC IRQ, and a six-channel FM
// synthesiser (vrc7_sound.h). The board wires CPU A3 (VRC7b, submapper 1) or
// A4 (VRC7a, submapper 2) to the chip's register select; without a submapper
// both are heard.
//
// Registers: $8000, $8010 PRG at $8000, $A000; $9000 PRG at $C000; $9010
// and $9030 the synthesiser's address and data; $A000-$D010 CHR banks
// (two per $1000); $E000 mirroring (bits 0-1) and sound off (bit 6); $E010
// IRQ latch; $F000 IRQ control; $F010 IRQ acknowledge.
#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../ppu.h"
#include "paging.h"
#include "sound_chip.h"
#include "vrc7_sound.h"
#include "vrc_irq.h"

namespace NES {

class VRC7 : public Mapper {
public:
    uint8_t select_lines = 0x18;
    uint8_t prg[3] = {0, 1, 2};
    uint8_t chr[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    uint8_t control = 0;  // $E000
    VrcIrq irq;
    Vrc7Sound sound;

    explicit VRC7(const BoardFacts& facts) {
        select_lines = facts.submapper == 1 ? 0x08 : facts.submapper == 2 ? 0x10 : 0x18;
    }

    void mount_prg() override {
        select_banks();
        attach_sound(links, sound);
    }
    void mount_chr() override {
        for (int slot = 0; slot < 8; ++slot) select_chr(links, uint16_t(slot * 0x400), 1, chr[slot]);
    }

    // $E000 bit 7 switches the cartridge RAM on; off, it reads as the open
    // bus and keeps its bytes.
    bool ram_on() const { return (control & 0x80) != 0; }
    bool reads_ram() const override { return !ram_on(); }

    void map_write(uint16_t address, uint8_t& value) override {
        if (address < 0x8000) {
            if (!ram_on() && links.cpu != nullptr) value = links.cpu->memory[address];
            return;
        }
        const int line = (address & select_lines) ? 1 : 0;
        switch (address >> 12) {
            case 0x8:
                prg[line] = value & 0x3F;
                select_banks();
                break;
            case 0x9:
                if (address & 0x10) {  // the synthesiser, on A4 and A5 on both boards
                    catch_up_sound(links, sound);
                    if (address & 0x20)
                        sound.write_data(value);
                    else
                        sound.address = value;
                } else if (!line) {
                    prg[2] = value & 0x3F;
                    select_banks();
                }
                break;
            case 0xA:
            case 0xB:
            case 0xC:
            case 0xD: {
                const int slot = ((address >> 12) - 0xA) * 2 + line;
                chr[slot] = value;
                select_chr(links, uint16_t(slot * 0x400), 1, value);
                break;
            }
            case 0xE:
                if (line) {
                    irq.latch = value;
                } else {
                    control = value;
                    static constexpr int32_t arrangements[4] = {MIRROR_VERTICAL, MIRROR_HORIZONTAL, one_screen(0),
                                                                one_screen(1)};
                    set_nametables(links, arrangements[value & 3]);
                    catch_up_sound(links, sound);
                    sound.set_silenced((value & 0x40) != 0);
                    if (links.cpu != nullptr) links.cpu->follow_board_ram_reads();
                }
                break;
            default:
                if (line)
                    irq.acknowledge(links);
                else
                    irq.control(links, value);
                break;
        }
    }
    void count_cycles(int64_t cycles) override { irq.run(links, cycles); }
    int64_t dots_to_irq(const PPU& ppu) const override { return irq.dots_to_irq(ppu); }
    void state(StateIO& io) override {
        io(prg);
        io(chr);
        io(control);
        irq.state(io);
        sound_clock_state(io, links, sound);
        sound.state(io);
    }
    const char* state_error() const override {
        if (const char* why = irq.state_error()) return why;
        return sound.state_error();
    }

private:
    void select_banks() {
        select_prg(links, 0x8000, 8, prg[0]);
        select_prg(links, 0xA000, 8, prg[1]);
        select_prg(links, 0xC000, 8, prg[2]);
        select_prg(links, 0xE000, 8, -1);
    }
};

}  // namespace NES
