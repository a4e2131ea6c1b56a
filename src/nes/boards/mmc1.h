#pragma once
// MMC1 (mapper 1): a serial port of five writes loads one of four registers:
// control (mirroring, PRG and CHR modes), two CHR banks and the PRG bank.
#include <algorithm>
#include <cstring>
#include <vector>

#include "../cpu.h"
#include "../mapper.h"
#include "../ppu.h"
#include "../rom.h"
#include "paging.h"

namespace NES {

class MMC1 : public Mapper {
public:
    // PRG-RAM banks: a NES 2.0 header's 16 KB (SOROM: CHR bank 0's bit 3
    // picks the bank) or 32 KB (SXROM: bits 2-3). The bank shown is at
    // $6000, the others are kept in `ram`. With 4 KB CHR banks the board
    // follows the first CHR register (programs set both alike).
    int32_t ram_banks = 1;
    int32_t nvram_banks = 1;  // the battery keeps the last ones (SOROM's second chip)
    uint8_t ram_bank = 0;
    std::vector<uint8_t> ram;

    MMC1() = default;
    explicit MMC1(const BoardFacts& facts) {
        if (!facts.nes2 || facts.prg_ram_size <= 8192) return;
        ram_banks = facts.prg_ram_size > 16384 ? 4 : 2;
        nvram_banks = std::min<int32_t>(ram_banks, (facts.prg_nvram_size + 8191) / 8192);
        ram.assign(size_t(ram_banks) * 8192, 0);
    }

    uint8_t prg_mode = 3;
    uint8_t chr_mode = 0;
    uint8_t shift = 0x10;
    uint8_t last_value = 0;
    // The CPU cycle of the last write to the serial port: the port ignores
    // a write in the very next cycle (the second write of a read-modify-write
    // instruction, as in the reset idiom INC $8000).
    int64_t last_write = NEVER_WRITTEN;
    static constexpr int64_t NEVER_WRITTEN = -2;

    void mount_prg(CPU& cpu) override {
        ROM& rom = *cpu.rom;
        rom.copy_prg(cpu.memory + 0x8000, 0, 16);
        rom.copy_prg(cpu.memory + 0xC000, rom.prg_size / 1024 - 16, 16);
    }

    void map_write(Components components, uint16_t address, uint8_t& value) override {
        if (address < 0x8000) return;
        if (components.cpu != nullptr) {
            const int64_t at = components.cpu->access_cycle;
            const bool consecutive = at == last_write + 1;
            last_write = at;
            if (consecutive) return;
        }
        if (value & 0x80) {
            shift = 0x10;
            control(components.cpu, components.ppu, 0x0C);
            return;
        }
        const bool complete = (shift & 1) != 0;
        const uint8_t next = uint8_t(((value & 1) << 4) | (shift >> 1));
        shift = next;
        if (!complete) return;

        last_value = next;
        shift = 0x10;
        CPU* cpu = components.cpu;
        PPU* ppu = components.ppu;
        if (address < 0xA000) {
            control(cpu, ppu, next);
            return;
        }
        ROM* rom = cartridge(components);
        if (rom == nullptr) return;
        if (address < 0xC000) {
            if (ram_banks > 1 && cpu != nullptr) show_ram(*cpu, ram_banks == 2 ? (next >> 3) & 1 : (next >> 2) & 3);
            if (ppu == nullptr) return;
            if (chr_mode == 0)
                rom->copy_chr(ppu->memory, (next & 0x1E) * 4, 8);
            else
                rom->copy_chr(ppu->memory, next * 4, 4);
        } else if (address < 0xE000) {
            if (ppu != nullptr && chr_mode == 1) rom->copy_chr(ppu->memory + 0x1000, (next * 4) & 0xFF, 4);
        } else {
            if (cpu == nullptr) return;
            switch (prg_mode) {
                case 0:
                case 1:
                    rom->copy_prg(cpu->memory + 0x8000, (next << 4) & 0x7E0, 32);
                    break;
                case 2:
                    rom->copy_prg(cpu->memory + 0x8000, 0, 16);
                    rom->copy_prg(cpu->memory + 0xC000, next * 16, 16);
                    break;
                default:
                    rom->copy_prg(cpu->memory + 0x8000, next * 16, 16);
                    rom->copy_prg(cpu->memory + 0xC000, rom->prg_size / 1024 - 16, 16);
                    break;
            }
        }
    }

    // A completed control value: mirroring, then the modes; modes 2 and 3
    // fix their 16 KB bank at once.
    void control(CPU* cpu, PPU* ppu, uint8_t value) {
        if (ppu != nullptr) {
            switch (value & 3) {
                case 2:  // vertical: the second nametable moves from $2800 to $2400
                    if (ppu->mirroring == 0) std::memcpy(ppu->memory + 0x2400, ppu->memory + 0x2800, 0x400);
                    ppu->mirroring = 1;
                    break;
                case 3:  // horizontal: from $2400 to $2800
                    if (ppu->mirroring == 1) std::memcpy(ppu->memory + 0x2800, ppu->memory + 0x2400, 0x400);
                    ppu->mirroring = 0;
                    break;
                default:
                    ppu->mirroring = 3;
                    break;
            }
        }
        chr_mode = (value >> 4) & 1;
        prg_mode = (value >> 2) & 3;

        ROM* rom = cpu != nullptr ? cpu->rom : nullptr;
        if (rom == nullptr) return;
        if (prg_mode == 2)
            rom->copy_prg(cpu->memory + 0x8000, 0, 16);
        else if (prg_mode == 3)
            rom->copy_prg(cpu->memory + 0xC000, rom->prg_size / 1024 - 16, 16);
    }

    // Bank `bank` at $6000: the one shown goes back to `ram` first.
    void show_ram(CPU& cpu, int bank) {
        if (bank == ram_bank) return;
        std::memcpy(ram.data() + size_t(ram_bank) * 8192, cpu.memory + 0x6000, 8192);
        std::memcpy(cpu.memory + 0x6000, ram.data() + size_t(bank) * 8192, 8192);
        ram_bank = uint8_t(bank);
    }
    size_t nvram_capacity() const override { return size_t(ram_banks) * 8192; }
    const uint8_t* bank_bytes(const CPU& cpu, int bank) const {
        return bank == ram_bank ? cpu.memory + 0x6000 : ram.data() + size_t(bank) * 8192;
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
    }
    const char* state_error() const override {
        if (ram_bank >= ram_banks) return "the MMC1 shows a PRG-RAM bank that does not exist";
        if (prg_mode > 3 || chr_mode > 1) return "the MMC1 bank modes are out of range";
        if (last_write < NEVER_WRITTEN || last_write > MAX_STATE_CYCLES)
            return "the MMC1's last write lies outside the CPU's clock";
        return nullptr;
    }
};

}  // namespace NES
