#pragma once
// NES-EVENT (mapper 105, Nintendo World Championships 1990): an MMC1 whose
// first CHR register drives the board (its 8 KB of CHR-RAM are not banked):
// - bits 1-2: a 32 KB bank of the first 128 KB chip while bit 3 is clear;
//   with bit 3 set, the second chip under the MMC1's PRG register and modes;
// - bit 4: the timer held at 0 (and its IRQ withdrawn) while set, counting
//   CPU cycles up while clear.
// Until bit 4 has gone from 0 to 1 once, the first 32 KB stay at $8000.
// The timer is 30 bits wide and raises the IRQ when it reaches
// $20000000 | DIP << 25, the four DIP switches lengthening the game from
// about 5 minutes (0) to 9.7 (15); they stand at 4, the 6:15 of the
// competition. The MMC1's PRG-RAM and its disable bit are there.
#include "mmc1.h"

namespace NES {

// The board's 30-bit timer: up every CPU cycle while running; the IRQ rises
// as it reaches the DIP switches' target.
struct NesEventTimer {
    static constexpr uint32_t COUNTER_MASK = 0x3FFFFFFF;
    uint32_t count = 0;
    uint8_t dip_switches = 4;
    bool running = true;  // the first CHR register's bit 4 clear

    uint32_t target() const { return 0x20000000u | uint32_t(dip_switches & 0x0F) << 25; }
    int64_t cycles_to_target() const {
        const int64_t to = int64_t((target() - count) & COUNTER_MASK);
        return to == 0 ? int64_t(COUNTER_MASK) + 1 : to;
    }
    void run(const Components& links, int64_t cycles) {
        if (!running || cycles <= 0) return;
        const int64_t to_target = cycles_to_target();
        if (cycles >= to_target) Mapper::set_irq(links, true, cycle_of_counted(links, cycles, to_target));
        count = uint32_t((count + uint64_t(cycles)) & COUNTER_MASK);
    }
    int64_t dots_to_irq(const PPU& ppu) const { return running ? dots_to_cycles(ppu, cycles_to_target()) : NO_IRQ; }
};

class NESEvent : public MMC1 {
public:
    NesEventTimer timer;
    bool unlocked = false;
    bool seen_run = false;  // bit 4 was 0 since power-on: the next 1 unlocks

    explicit NESEvent(const BoardFacts& facts) : MMC1(facts) { chr_bit_disables_ram = false; }

    void map_write(uint16_t address, uint8_t& value) override {
        MMC1::map_write(address, value);
        if (address < 0xA000 || address >= 0xC000) return;
        const bool held = (chr_bank[0] & 0x10) != 0;
        timer.running = !held;
        if (held) {
            timer.count = 0;
            set_irq(links, false);
            if (seen_run && !unlocked) {
                unlocked = true;
                map_all();
            }
        } else {
            seen_run = true;
        }
    }
    void count_cycles(int64_t cycles) override { timer.run(links, cycles); }
    int64_t dots_to_irq(const PPU& ppu) const override { return timer.dots_to_irq(ppu); }
    void state(StateIO& io) override {
        MMC1::state(io);
        io(timer.count);
        io(unlocked);
        io(seen_run);
        io(timer.dip_switches);
        if (io.loading) timer.running = (chr_bank[0] & 0x10) == 0;
    }
    const char* state_error() const override {
        if (timer.count > NesEventTimer::COUNTER_MASK) return "the NES-EVENT timer holds more than 30 bits";
        return MMC1::state_error();
    }

protected:
    void prg_windows(int32_t banks[2]) const override {
        const uint8_t lines = chr_bank[0];
        if (!unlocked || !(lines & 0x08)) {
            const int32_t first = unlocked ? ((lines >> 1) & 3) * 2 : 0;
            banks[0] = first;
            banks[1] = first + 1;
            return;
        }
        const int32_t inner = prg_bank & 0x07;
        if (prg_mode <= 1) {
            banks[0] = 8 | (inner & 0x06);
            banks[1] = banks[0] | 1;
        } else {
            banks[0] = prg_mode == 2 ? 8 : 8 | inner;
            banks[1] = prg_mode == 2 ? 8 | inner : 15;
        }
    }
    void chr_windows(int32_t banks[2]) const override {
        banks[0] = 0;
        banks[1] = 1;
    }
};

}  // namespace NES
