#pragma once
// GTROM / Cheapocabra (mapper 111), a self-flashable homebrew board. One
// register at $5000-$5FFF and $7000-$7FFF (mask $D000):
//   bits 0-3 the 32 KB PRG bank, bit 4 the 8 KB CHR-RAM bank (of 16 KB),
//   bit 5 the 4 KB nametable page (of two; four nametables each), bits 6-7
//   the LEDs (not shown).
// The PRG-ROM is an SST39SF040 flash chip that the game writes to save:
// writes to $8000-$FFFF reach it (at the chip address of the bank shown),
// and its commands are followed, their addresses compared in the low 15
// bits (the chip's A0-A14):
//   $5555=$AA, $2AAA=$55, $5555=$A0, then address=byte: programs the byte
//       (a program clears bits, it never sets them);
//   $5555=$AA, $2AAA=$55, $5555=$80, $5555=$AA, $2AAA=$55, then a 4 KB
//       sector's address=$30 erases the sector (to $FF), $5555=$10 the chip;
//   $5555=$AA, $2AAA=$55, $5555=$90 shows the chip's IDs at chip address 0
//       and 1 ($BF, $B7) until $F0 (alone, or after $AA, $55);
//   anything else in a sequence goes back to reading.
// Programs and erases are done at once, so the status reads a program
// polls for (data and toggle bits) find them finished. With the battery
// bit the battery file keeps the flash after the cartridge RAM once the
// game has written to it. The 4 KB of scratch RAM above each nametable page
// ($3000-$3EFF) are not kept apart: the PPU shows the nametables there.
#include <algorithm>
#include <cstring>
#include <vector>

#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../ppu.h"
#include "../rom.h"
#include "paging.h"

namespace NES {

class GTROM : public Mapper {
public:
    static constexpr size_t SECTOR = 4096;
    static constexpr uint8_t MANUFACTURER_ID = 0xBF, DEVICE_ID = 0xB7;
    // Where the flash's command sequence stands.
    enum Step : uint8_t { reading, unlocked1, unlocked2, programming, erase_armed, erase_unlocked1, erase_unlocked2 };

    uint8_t reg = 0;
    uint8_t step = reading;
    bool ids_shown = false;
    ChrRamPages ram{16384};
    // Both nametable pages; the PPU holds the bytes of the one shown, kept
    // here when the register switches to the other.
    std::vector<uint8_t> nametables = std::vector<uint8_t>(2 * 4096, 0);
    std::vector<uint8_t> flash;
    std::vector<uint8_t> written;  // per 4 KB sector: 1 once a program or an erase changed it
    bool keeps_flash = false;      // the battery file keeps the flash

    explicit GTROM(const BoardFacts& facts)
        : flash(size_t(std::max(facts.prg_size, 32768)), 0xFF),
          written(flash.size() / SECTOR, 0),
          keeps_flash(facts.battery) {
        own_chr_ram = true;
    }

    // The flash holds the ROM but where the battery file gave other bytes.
    void mount_prg() override {
        const ROM* cartridge_rom = cartridge(links);
        if (cartridge_rom == nullptr) return;
        const ROM& rom = *cartridge_rom;
        for (size_t sector = 0; sector < written.size(); ++sector) {
            uint8_t* bytes = flash.data() + sector * SECTOR;
            const uint8_t* from_rom = rom.prg.empty() ? nullptr : rom.prg.data() + sector * SECTOR % rom.prg.size();
            if (!written[sector] && from_rom != nullptr) std::memcpy(bytes, from_rom, SECTOR);
            if (written[sector] && from_rom != nullptr && std::memcmp(bytes, from_rom, SECTOR) == 0) written[sector] = 0;
        }
        select_banks();
    }
    void mount_chr() override {
        if (links.ppu != nullptr) links.ppu->mirroring = MIRROR_FOUR_SCREEN;
        select_chr_ram();
    }
    void map_write(uint16_t address, uint8_t& value) override {
        if ((address & 0xD000) == 0x5000) {
            const uint8_t before = reg;
            reg = value;
            if ((before ^ reg) & 0x20) swap_nametables(before >> 5 & 1);
            select_banks();
            select_chr_ram();
        } else if (address >= 0x8000) {
            flash_write(uint32_t((reg & 0x0F) << 15 | (address & 0x7FFF)), address & 0x7FFF, value);
        }
    }
    void ppu_written(uint16_t address) override { ram.written(links, address); }
    bool chr_ram_shown(int slot) const override { return ram.shown[slot & 7] >= 0; }

    size_t battery_extra(uint8_t* out) const override {
        if (!keeps_flash || std::find(written.begin(), written.end(), 1) == written.end()) return 0;
        std::copy(flash.begin(), flash.end(), out);
        return flash.size();
    }
    void load_battery_extra(const uint8_t* in, size_t size) override {
        if (!keeps_flash || size != flash.size()) return;  // a flash of another size is not this cartridge's
        std::copy(in, in + size, flash.begin());
        std::fill(written.begin(), written.end(), 1);
    }

    void state(StateIO& io) override {
        io(reg);
        io(step);
        io(ids_shown);
        ram.state(io);
        io.bytes(nametables.data(), nametables.size());
        io.bytes(flash.data(), flash.size());
        io.bytes(written.data(), written.size());
    }
    const char* state_error() const override {
        if (step > erase_unlocked2) return "the flash command step is out of range";
        return ram.state_error();
    }

    // The chip address a CPU address shows now.
    uint32_t chip_address(uint16_t address) const {
        return uint32_t((size_t((reg & 0x0F) << 15 | (address & 0x7FFF))) % flash.size());
    }

private:
    void flash_write(uint32_t chip, uint16_t command_address, uint8_t value) {
        chip %= uint32_t(flash.size());
        const bool at5555 = command_address == 0x5555, at2AAA = command_address == 0x2AAA;
        switch (step) {
            case reading:
                if (at5555 && value == 0xAA) step = unlocked1;
                else if (value == 0xF0) show_ids(false);
                return;
            case unlocked1: step = at2AAA && value == 0x55 ? unlocked2 : reading; return;
            case unlocked2:
                step = reading;
                if (!at5555) return;
                if (value == 0xA0) step = programming;
                else if (value == 0x80) step = erase_armed;
                else if (value == 0x90) show_ids(true);
                else if (value == 0xF0) show_ids(false);
                return;
            case programming:
                step = reading;
                change(chip, 1, [value](uint8_t& byte) { byte &= value; });
                return;
            case erase_armed: step = at5555 && value == 0xAA ? erase_unlocked1 : reading; return;
            case erase_unlocked1: step = at2AAA && value == 0x55 ? erase_unlocked2 : reading; return;
            default:
                step = reading;
                if (value == 0x30) change(chip - chip % SECTOR, SECTOR, [](uint8_t& byte) { byte = 0xFF; });
                else if (at5555 && value == 0x10) change(0, flash.size(), [](uint8_t& byte) { byte = 0xFF; });
                return;
        }
    }
    template <class Change>
    void change(size_t first, size_t count, Change how) {
        for (size_t i = first; i < first + count; ++i) {
            how(flash[i]);
            written[i / SECTOR] = 1;
        }
        select_banks();
    }
    void show_ids(bool shown) {
        ids_shown = shown;
        select_banks();
    }
    // The 32 KB the register selects: from the flash (the ROM's pieces where
    // no sector changed, so that compact states can name them).
    void select_banks() {
        if (links.cpu == nullptr) return;
        const uint32_t base = chip_address(0x8000);
        for (uint32_t offset = 0; offset < 0x8000; offset += SECTOR) {
            const uint32_t chip = uint32_t((base + offset) % flash.size());  // a smaller chip repeats
            if (written[chip / SECTOR]) {
                std::memcpy(links.cpu->memory + 0x8000 + offset, flash.data() + chip, SECTOR);
                touch(links, links.cpu->memory + 0x8000 + offset, SECTOR);
            } else
                select_prg(links, uint16_t(0x8000 + offset), int(SECTOR / 1024), int32_t(chip / SECTOR));
        }
        if (ids_shown && base == 0) {
            links.cpu->memory[0x8000] = MANUFACTURER_ID;
            links.cpu->memory[0x8001] = DEVICE_ID;
            touch(links, links.cpu->memory + 0x8000, 2);
        }
    }
    void select_chr_ram() {
        for (int slot = 0; slot < 8; ++slot) ram.show(links, slot, (reg >> 4 & 1) * 8 + slot);
    }
    // The nametable page changes: the PPU's four nametables take the other page's bytes.
    void swap_nametables(int before) {
        if (links.ppu == nullptr) return;
        std::memcpy(nametables.data() + size_t(before) * 4096, links.ppu->memory + 0x2000, 4096);
        std::memcpy(links.ppu->memory + 0x2000, nametables.data() + size_t(before ^ 1) * 4096, 4096);
        touch(links, links.ppu->memory + 0x2000, 4096);
    }
};

}  // namespace NES
