#pragma once
// MMC1 (mapper 1): a serial port of five writes loads one of four registers:
// control (mirroring, PRG and CHR modes), two CHR banks and the PRG bank.
// Every completed value maps all windows again from the four registers.
//
// The SxROM boards wire the CHR lines the board does not need for CHR to
// other things, so with CHR-RAM the high bits of the CHR bank (the first
// register; on hardware the register PPU A12 selects, which programs keep
// equal in 4 KB mode) do more:
// - bit 4 on boards with more than 256 KB of PRG-ROM (SUROM, SXROM): the
//   256 KB half of the PRG-ROM, the "fixed" bank included;
// - bit 4 on boards of 256 KB or less (SNROM, SOROM): PRG-RAM disable;
// - bits 2-3 with a NES 2.0 header's 32 KB of PRG-RAM (SXROM), bit 3 with
//   16 KB (SOROM): the 8 KB PRG-RAM bank at $6000.
// NES 2.0 submapper 5 (SEROM, SHROM, SH1ROM) does not wire the PRG bank
// lines: its 32 KB of PRG-ROM show whole whatever the PRG mode and bank.
// PRG bank bit 4 disables the PRG-RAM on every board (MMC1B and later). A
// disabled PRG-RAM keeps its bytes: $6000-$7FFF show the open bus (the high
// byte of the address, as on a cartridge without RAM) and take no writes.
#include <algorithm>
#include <cstring>
#include <vector>

#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../ppu.h"
#include "../rom.h"
#include "paging.h"

namespace NES {

class MMC1 : public Mapper {
public:
    // The four registers.
    uint8_t control_value = 0x0C;
    uint8_t chr_bank[2] = {0, 0};
    uint8_t prg_bank = 0;
    // Control bits 2-3 and 4, kept apart for those who read the modes.
    uint8_t prg_mode = 3;
    uint8_t chr_mode = 0;
    uint8_t shift = 0x10;
    uint8_t last_value = 0;
    // The CPU cycle of the last write to the serial port: the port ignores
    // a write in the very next cycle (the second write of a read-modify-write
    // instruction, as in the reset idiom INC $8000).
    int64_t last_write = NEVER_WRITTEN;
    static constexpr int64_t NEVER_WRITTEN = -2;

    // What the cartridge has, from its header.
    bool chr_is_ram = false;
    bool outer_prg = false;  // more than 256 KB of PRG-ROM
    bool fixed_prg = false;  // submapper 5: the PRG-ROM is not banked
    // PRG bank bit 4 disables the PRG-RAM (MMC1B and later, not the MMC1A).
    bool prg_bit_disables_ram = true;
    // SNROM: CHR bank bit 4 disables it (boards that wire that line elsewhere clear this).
    bool chr_bit_disables_ram = true;
    // The CHR-RAM, when the cartridge has no CHR-ROM: 8 KB, or a NES 2.0
    // header's size up to 128 KB (then the CHR bank bits are CHR lines).
    ChrRamPages chr_ram{8192};
    // False until the CHR-RAM pages took over the PPU's pattern tables
    // (at mounting, or at the first mapping after loading a state slot or
    // an older state).
    bool chr_pages_taken = false;
    // PRG-RAM banks: a NES 2.0 header's 16 KB (SOROM) or 32 KB (SXROM). The
    // bank shown is at $6000, the others are kept in `ram`.
    int32_t ram_banks = 1;
    int32_t nvram_banks = 1;  // the battery keeps the last ones (SOROM's second chip)
    uint8_t ram_bank = 0;
    std::vector<uint8_t> ram;
    // The ROM banks the windows show (16 KB PRG, 4 KB CHR), -1 unknown:
    // only a window whose bank changes is copied again.
    int32_t prg_shown[2] = {-1, -1};
    int32_t chr_shown[2] = {-1, -1};
    // While the PRG-RAM is disabled its window's bytes (bank `ram_bank`)
    // are kept in `hidden`, and $6000-$7FFF hold the open-bus bytes.
    bool ram_hidden = false;
    std::vector<uint8_t> hidden = std::vector<uint8_t>(8192, 0);

    MMC1() : MMC1(BoardFacts{}) {}
    explicit MMC1(const BoardFacts& facts)
        : chr_is_ram(facts.chr_size == 0),
          outer_prg(facts.prg_size > 256 * 1024),
          fixed_prg(facts.nes2 && facts.submapper == 5),
          chr_ram(chr_is_ram ? ChrRamPages::bytes_for(facts, 8192, 128 * 1024) : 8192) {
        own_chr_ram = chr_is_ram;
        // At power-on the last 16 KB of the whole PRG-ROM shows at $C000.
        if (outer_prg) chr_bank[0] = chr_bank[1] = 0x10;
        if (!facts.nes2 || facts.prg_ram_size <= 8192) return;
        ram_banks = facts.prg_ram_size > 16384 ? 4 : 2;
        nvram_banks = std::min<int32_t>(ram_banks, (facts.prg_nvram_size + 8191) / 8192);
        ram.assign(size_t(ram_banks) * 8192, 0);
    }

    void mount_prg() override {
        prg_shown[0] = prg_shown[1] = -1;
        map_prg();
    }
    // The nametables keep the header's arrangement until the first control
    // value.
    void mount_chr() override {
        chr_shown[0] = chr_shown[1] = -1;
        map_chr();
    }

    void map_write(uint16_t address, uint8_t& value) override {
        if (address < 0x8000) {
            // $6000-$7FFF: a disabled PRG-RAM keeps its bytes.
            if (address >= 0x6000 && links.cpu != nullptr && !ram_enabled())
                value = links.cpu->memory[address];
            return;
        }
        if (links.cpu != nullptr) {
            const int64_t at = links.cpu->timeline.access_cycle;
            const bool consecutive = at == last_write + 1;
            last_write = at;
            if (consecutive) return;
        }
        if (value & 0x80) {
            shift = 0x10;
            control(uint8_t(control_value | 0x0C));
            return;
        }
        const bool complete = (shift & 1) != 0;
        const uint8_t next = uint8_t(((value & 1) << 4) | (shift >> 1));
        shift = next;
        if (!complete) return;

        last_value = next;
        shift = 0x10;
        if (address < 0xA000) {
            control(next);
            return;
        }
        if (address < 0xC000)
            chr_bank[0] = next;
        else if (address < 0xE000)
            chr_bank[1] = next;
        else
            prg_bank = next;
        map_all();
    }

    // A completed control value (also the reset write's): mirroring and
    // the modes, then every window again.
    void control(uint8_t value) {
        control_value = uint8_t(value & 0x1F);
        chr_mode = (value >> 4) & 1;
        prg_mode = (value >> 2) & 3;
        map_nametables();
        map_all();
    }

    // The CHR bank bits that reach the board's other lines.
    uint8_t high_bits() const { return chr_bank[0]; }
    bool ram_enabled() const {
        if ((prg_bank & 0x10) && prg_bit_disables_ram) return false;
        return !(chr_bit_disables_ram && chr_is_ram && chr_ram.count() == 8 && !outer_prg && (high_bits() & 0x10));
    }
    int selected_ram_bank() const {
        if (ram_banks == 4) return (high_bits() >> 2) & 3;
        if (ram_banks == 2) return (high_bits() >> 3) & 1;
        return 0;
    }

    void ppu_written(uint16_t address) override {
        if (chr_is_ram) chr_ram.written(links, address);
    }
    // A state slot brought back the memories without the registers.
    void block_loaded() override { forget_windows(); }

    const uint8_t* cartridge_ram(const CPU& cpu) const override {
        return ram_hidden ? hidden.data() : cpu.memory + 0x6000;
    }
    size_t nvram_capacity() const override { return size_t(ram_banks) * 8192; }
    const uint8_t* bank_bytes(const CPU& cpu, int bank) const {
        return bank == ram_bank ? cartridge_ram(cpu) : ram.data() + size_t(bank) * 8192;
    }
    void save_nvram(const CPU& cpu, uint8_t* out, size_t size) const override {
        if (ram_banks == 1) return Mapper::save_nvram(cpu, out, size);
        for (size_t at = 0; at < size; at += 8192)
            std::memcpy(out + at, bank_bytes(cpu, ram_banks - nvram_banks + int(at / 8192)), std::min<size_t>(8192, size - at));
    }
    void load_nvram(CPU& cpu, const uint8_t* in, size_t size) override {
        if (ram_banks == 1) return Mapper::load_nvram(cpu, in, size);
        for (size_t at = 0; at < size; at += 8192) {
            const int bank = ram_banks - nvram_banks + int(at / 8192);
            uint8_t* to = bank == ram_bank ? cpu.memory + 0x6000 : ram.data() + size_t(bank) * 8192;
            std::memcpy(to, in + at, std::min<size_t>(8192, size - at));
            if (cpu.rom != nullptr) cpu.rom->touch(to, 8192);
        }
    }

    void state(StateIO& io) override {
        io(prg_mode);
        io(chr_mode);
        io(shift);
        io(last_value);
        if (io.version >= 4) io(last_write);
        else if (io.loading) last_write = NEVER_WRITTEN;
        if (ram_banks > 1 && io.version >= 5) {
            io(ram_bank);
            io.bytes(ram.data(), ram.size());
        }
        if (io.version >= MMC1_REGISTERS_VERSION) {
            io(control_value);
            io(chr_bank);
            io(prg_bank);
            io(ram_hidden);
            io.bytes(hidden.data(), hidden.size());
            if (chr_is_ram) chr_ram.state(io);
            if (io.loading) {
                chr_pages_taken = true;
                windows_known(true);
            }
        } else if (io.loading) {
            // Older states kept only the modes: the windows stay as the
            // memories brought them back until the next register value.
            control_value = uint8_t(chr_mode << 4 | prg_mode << 2 | (control_value & 3));
            ram_hidden = false;
            forget_windows();
        }
    }
    const char* state_error() const override {
        if (prg_mode > 3 || chr_mode > 1) return "the MMC1 bank modes are out of range";
        if (last_write < NEVER_WRITTEN || last_write > MAX_STATE_CYCLES)
            return "the MMC1's last write lies outside the CPU's clock";
        if (control_value > 0x1F || chr_bank[0] > 0x1F || chr_bank[1] > 0x1F || prg_bank > 0x1F)
            return "an MMC1 register holds more than five bits";
        if (prg_mode != ((control_value >> 2) & 3) || chr_mode != (control_value >> 4))
            return "the MMC1 bank modes do not match its control register";
        if (ram_bank >= ram_banks) return "the MMC1 shows a PRG-RAM bank that does not exist";
        return chr_is_ram ? chr_ram.state_error() : nullptr;
    }

protected:
    void map_all() {
        map_prg();
        map_chr();
        map_ram();
    }

    void map_nametables() {
        static constexpr int32_t arrangements[4] = {MIRROR_ONE_SCREEN, arranged(1, 1, 1, 1), MIRROR_VERTICAL,
                                                    MIRROR_HORIZONTAL};
        set_nametables(links, arrangements[control_value & 3]);
    }

    // The 16 KB PRG banks at $8000 and $C000 the registers select.
    virtual void prg_windows(int32_t banks[2]) const {
        if (fixed_prg) {
            banks[0] = 0;
            banks[1] = 1;
            return;
        }
        const int32_t outer = outer_prg && (high_bits() & 0x10) ? 16 : 0;
        const int32_t inner = prg_bank & 0x0F;
        if (prg_mode <= 1) {
            banks[0] = outer | (inner & 0x0E);
            banks[1] = banks[0] | 1;
        } else {
            banks[0] = prg_mode == 2 ? outer : outer | inner;
            banks[1] = prg_mode == 2 ? outer | inner : outer | 15;
        }
    }
    // The 4 KB CHR-ROM banks at $0000 and $1000.
    virtual void chr_windows(int32_t banks[2]) const {
        banks[0] = chr_mode == 0 ? chr_bank[0] & 0x1E : chr_bank[0];
        banks[1] = chr_mode == 0 ? banks[0] | 1 : chr_bank[1];
    }
    // What the windows show is what the registers select (a state of this
    // layout was just loaded), or unknown.
    void windows_known(bool known) {
        if (known) {
            prg_windows(prg_shown);
            chr_windows(chr_shown);
        } else {
            prg_shown[0] = prg_shown[1] = chr_shown[0] = chr_shown[1] = -1;
        }
    }

    // The memories show something the registers may not select: every
    // window is copied at the next value, and the pattern tables become the
    // CHR-RAM's pages as they stand.
    void forget_windows() {
        windows_known(false);
        chr_pages_taken = false;
        for (int slot = 0; slot < 8; ++slot) chr_ram.release(slot);
    }

    void map_prg() {
        if (links.cpu == nullptr || cartridge(links) == nullptr) return;
        int32_t banks[2];
        prg_windows(banks);
        for (int half = 0; half < 2; ++half) {
            if (banks[half] == prg_shown[half]) continue;
            select_prg(links, half ? 0xC000 : 0x8000, 16, banks[half]);
            prg_shown[half] = banks[half];
        }
    }

    void map_chr() {
        if (links.ppu == nullptr) return;
        if (!chr_is_ram) {
            if (cartridge(links) == nullptr) return;
            int32_t banks[2];
            chr_windows(banks);
            for (int half = 0; half < 2; ++half) {
                if (banks[half] == chr_shown[half]) continue;
                select_chr(links, half ? 0x1000 : 0x0000, 4, banks[half]);
                chr_shown[half] = banks[half];
            }
            return;
        }
        if (!chr_pages_taken) {
            std::memcpy(chr_ram.pages.data(), links.ppu->memory, 8192);
            for (int slot = 0; slot < 8; ++slot) chr_ram.shown[slot] = int16_t(slot);
            chr_pages_taken = true;
        }
        // 4 KB bank numbers modulo the RAM's 4 KB banks (8 KB: the low bit).
        int32_t banks[2];
        chr_windows(banks);
        const int32_t count = chr_ram.count() / 4 > 0 ? chr_ram.count() / 4 : 1;
        const int first[2] = {int(banks[0] % count) * 4, int(banks[1] % count) * 4};
        for (int half = 0; half < 2; ++half)
            for (int k = 0; k < 4; ++k)
                if (chr_ram.shown[half * 4 + k] != first[half] + k) chr_ram.show(links, half * 4 + k, first[half] + k);
    }

    // The bank selected at $6000: the one shown goes back to `ram` first.
    void map_ram() {
        if (links.cpu == nullptr) return;
        const int bank = selected_ram_bank();
        if (ram_banks > 1 && bank != ram_bank) {
            uint8_t* window = ram_hidden ? hidden.data() : links.cpu->memory + 0x6000;
            std::memcpy(ram.data() + size_t(ram_bank) * 8192, window, 8192);
            std::memcpy(window, ram.data() + size_t(bank) * 8192, 8192);
            touch(links, window, 8192);
            ram_bank = uint8_t(bank);
        }
        // Disabled or enabled again (a cartridge without RAM shows the open
        // bus anyway).
        const bool hide = !ram_enabled();
        if (hide == ram_hidden || links.cpu->cartridge_ram_span == 0) return;
        uint8_t* window = links.cpu->memory + 0x6000;
        if (hide) {
            std::memcpy(hidden.data(), window, 8192);
            for (int at = 0; at < 8192; ++at) window[at] = uint8_t((0x6000 + at) >> 8);
        } else {
            std::memcpy(window, hidden.data(), 8192);
        }
        touch(links, window, 8192);
        ram_hidden = hide;
    }
};

}  // namespace NES
