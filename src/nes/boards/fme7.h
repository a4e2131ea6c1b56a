#pragma once
// Sunsoft FME-7 (mapper 69): a command register at $8000 and its parameter
// at $A000. Commands 0-7: 1 KB CHR banks; 8: $6000-$7FFF (bits 0-5 a ROM
// bank, bit 6 RAM instead of ROM, bit 7 RAM enabled); 9-B: 8 KB PRG banks at
// $8000, $A000, $C000 (the last 8 KB fixed at $E000); C: mirroring
// (vertical, horizontal, one-screen A, B); D: IRQ control (bit 0 IRQ
// enabled, bit 7 counter enabled; a write acknowledges); E, F: the 16-bit
// counter's low and high bytes. The counter counts CPU cycles down while
// enabled and raises the IRQ when it passes 0. $C000 and $E000 are the
// Sunsoft 5B sound chip's address and data (sunsoft5b.h).
//
// $6000-$7FFF is the CPU's memory like every other window: while ROM is
// shown there, the cartridge RAM is kept in `ram` (the battery file is
// written from there), and writes there are refused. RAM shown but not
// enabled stays in the window unchanged, reads there give the open bus and
// writes are refused.
#include <algorithm>
#include <cstring>
#include <vector>

#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../ppu.h"
#include "paging.h"
#include "sunsoft5b.h"

namespace NES {

// The FME-7's counter and its plan: CPU cycles down, the IRQ when it passes 0.
struct Fme7Irq {
    bool enabled = false;          // raises the IRQ
    bool counter_enabled = false;  // counts
    uint16_t counter = 0;

    void run(const Components& links, int64_t cycles) {
        if (!counter_enabled || cycles <= 0) return;
        const int64_t irq_at = int64_t(counter) + 1;  // the cycle that passes 0, counted from 1
        counter = uint16_t(counter - cycles);
        if (cycles >= irq_at && enabled) Mapper::set_irq(links, true, cycle_of_counted(links, cycles, irq_at));
    }
    int64_t dots_to_irq(const PPU& ppu) const {
        if (!counter_enabled || !enabled) return NO_IRQ;
        return dots_to_cycles(ppu, int64_t(counter) + 1);
    }
};

class FME7 : public Mapper {
public:
    uint8_t command = 0;
    uint8_t chr[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    uint8_t prg[4] = {0, 0, 1, 2};  // $6000, $8000, $A000, $C000
    Fme7Irq irq;
    bool rom_at_6000 = false;  // what $6000-$7FFF shows now
    std::vector<uint8_t> ram = std::vector<uint8_t>(8192, 0);
    Sunsoft5B sound;

    void mount_prg() override {
        select_banks();
        show_6000();
        attach_sound(links, sound);
    }
    void map_write(uint16_t address, uint8_t& value) override {
        if (address < 0x8000) {  // $6000-$7FFF
            if (rom_at_6000 || !(prg[0] & 0x80)) value = links.cpu != nullptr ? links.cpu->memory[address] : value;
            return;
        }
        if (address < 0xA000) {
            command = value & 0x0F;
            return;
        }
        if (address >= 0xC000) {
            catch_up_sound(links, sound);
            if (address < 0xE000)
                sound.write_address(value);
            else
                sound.write_data(value);
            return;
        }
        // Masked again: a loaded state may hold any byte.
        switch (command & 0x0F) {
            case 0x8:
                prg[0] = value;
                show_6000();
                break;
            case 0x9:
            case 0xA:
            case 0xB:
                prg[(command & 0x0F) - 0x8] = value & 0x3F;
                select_banks();
                break;
            case 0xC: {
                static constexpr int32_t arrangements[4] = {MIRROR_VERTICAL, MIRROR_HORIZONTAL, one_screen(0),
                                                            one_screen(1)};
                set_nametables(links, arrangements[value & 3]);
                break;
            }
            case 0xD:
                irq.enabled = (value & 1) != 0;
                irq.counter_enabled = (value & 0x80) != 0;
                set_irq(links, false);
                break;
            case 0xE: irq.counter = uint16_t((irq.counter & 0xFF00) | value); break;
            case 0xF: irq.counter = uint16_t((irq.counter & 0x00FF) | value << 8); break;
            default:
                chr[command & 7] = value;
                select_chr(links, uint16_t((command & 7) * 0x400), 1, value);
                break;
        }
    }
    void count_cycles(int64_t cycles) override { irq.run(links, cycles); }
    int64_t dots_to_irq(const PPU& ppu) const override { return irq.dots_to_irq(ppu); }
    bool reads_ram() const override { return !rom_at_6000 && !(prg[0] & 0x80); }
    const uint8_t* cartridge_ram(const CPU& cpu) const override {
        return rom_at_6000 ? ram.data() : cpu.memory + 0x6000;
    }
    void state(StateIO& io) override {
        io(command);
        io(chr);
        io(prg);
        io(irq.enabled);
        io(irq.counter_enabled);
        io(irq.counter);
        io(rom_at_6000);
        io.bytes(ram.data(), ram.size());
        if (io.version >= 4) {
            sound_clock_state(io, links, sound);
            sound.state(io);
        } else if (io.loading) {  // saved before the chip played: it is silent, as it was then
            sound = Sunsoft5B{};
            sound_clock_state(io, links, sound);
        }
    }
    const char* state_error() const override { return sound.state_error(); }

private:
    void select_banks() {
        select_prg(links, 0x8000, 8, prg[1] & 0x3F);
        select_prg(links, 0xA000, 8, prg[2] & 0x3F);
        select_prg(links, 0xC000, 8, prg[3] & 0x3F);
        select_prg(links, 0xE000, 8, -1);
    }
    // $6000-$7FFF after a write to register 8: the RAM goes to `ram` when
    // ROM comes in, and back when it leaves.
    void show_6000() {
        if (links.cpu == nullptr) return;
        uint8_t* window = links.cpu->memory + 0x6000;
        const bool rom = (prg[0] & 0x40) == 0;
        if (rom && !rom_at_6000) std::memcpy(ram.data(), window, ram.size());
        if (!rom && rom_at_6000) {
            std::memcpy(window, ram.data(), ram.size());
            touch(links, window, ram.size());
        }
        rom_at_6000 = rom;
        if (rom) select_prg(links, 0x6000, 8, prg[0] & 0x3F);
        links.cpu->follow_board_ram_reads();
    }
};

}  // namespace NES
