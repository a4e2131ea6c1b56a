// What boards share (see paging.h): bank windows, nametable arrangements,
// bus conflicts and CHR-RAM pages.
#include "paging.h"

#include <algorithm>
#include <cstring>

#include "../cpu/cpu.h"
#include "../ppu.h"
#include "../rom.h"

namespace NES {

ROM* cartridge(const Components& c) {
    if (c.cpu != nullptr && c.cpu->rom != nullptr) return c.cpu->rom;
    if (c.ppu != nullptr) return c.ppu->rom;
    return nullptr;
}

void touch(const Components& c, const uint8_t* at, size_t length) {
    if (ROM* rom = cartridge(c)) rom->touch(at, length);
}

namespace {

// First 1 KB piece of bank `bank` of `kb` KB in a ROM of `pieces` pieces.
int32_t first_piece(int32_t bank, int kb, int32_t pieces) {
    if (bank >= 0) return int32_t((int64_t(bank) * kb) % (pieces > 0 ? pieces : 1));
    // From the end: -1 is the last whole bank (the ROM repeats when it is smaller).
    const int64_t from_end = int64_t(pieces) + int64_t(bank) * kb;
    const int64_t span = pieces > 0 ? pieces : 1;
    return int32_t(((from_end % span) + span) % span);
}

}  // namespace

void select_prg(const Components& c, uint16_t address, int kb, int32_t bank) {
    ROM* rom = cartridge(c);
    if (c.cpu == nullptr || rom == nullptr) return;
    const int fits = std::min(kb, (0x10000 - address) / 1024);
    rom->copy_prg(c.cpu->memory + address, first_piece(bank, kb, rom->prg_size / 1024), fits);
}

void select_chr(const Components& c, uint16_t address, int kb, int32_t bank) {
    ROM* rom = cartridge(c);
    if (c.ppu == nullptr || rom == nullptr) return;
    const int fits = std::min(kb, (0x2000 - (address & 0x1FFF)) / 1024);
    rom->copy_chr(c.ppu->memory + (address & 0x1FFF), first_piece(bank, kb, rom->chr_pieces()), fits);
}

uint8_t bus_conflict(const Components& c, uint16_t address, uint8_t value) {
    if (c.cpu == nullptr) return value;
    return uint8_t(value & c.cpu->memory[c.cpu->fold(address)]);
}

void set_nametables(const Components& c, int32_t arrangement) {
    PPU* ppu = c.ppu;
    if (ppu == nullptr || ppu->mirroring == MIRROR_FOUR_SCREEN) return;
    // The second page lives at $2800 in the horizontal arrangement only.
    const bool was_horizontal = ppu->mirroring == MIRROR_HORIZONTAL;
    const bool horizontal = arrangement == MIRROR_HORIZONTAL;
    if (was_horizontal && !horizontal) {
        std::memcpy(ppu->memory + 0x2400, ppu->memory + 0x2800, 0x400);
        touch(c, ppu->memory + 0x2400, 0x400);
    }
    if (!was_horizontal && horizontal) {
        std::memcpy(ppu->memory + 0x2800, ppu->memory + 0x2400, 0x400);
        touch(c, ppu->memory + 0x2800, 0x400);
    }
    ppu->mirroring = arrangement;
}

void ChrRamPages::show(const Components& c, int slot, int32_t page) {
    const int32_t n = count();
    if (c.ppu == nullptr || n == 0 || slot < 0 || slot > 7) return;
    page = ((page % n) + n) % n;
    std::memcpy(c.ppu->memory + slot * 1024, pages.data() + size_t(page) * 1024, 1024);
    touch(c, c.ppu->memory + slot * 1024, 1024);
    shown[slot] = int16_t(page);
}

void ChrRamPages::written(const Components& c, uint16_t address) {
    if (c.ppu == nullptr || address >= 0x2000) return;
    const int slot = address >> 10;
    const int page = shown[slot];
    if (page < 0) return;
    const uint16_t offset = address & 0x3FF;
    const uint8_t value = c.ppu->memory[address];
    pages[size_t(page) * 1024 + offset] = value;
    for (int other = 0; other < 8; ++other)
        if (other != slot && shown[other] == page) {
            c.ppu->memory[other * 1024 + offset] = value;
            if (c.ppu->rom != nullptr) c.ppu->rom->ppu_stored(uint16_t(other * 1024));
        }
}

void ChrRamPages::state(StateIO& io) {
    io.bytes(pages.data(), pages.size());
    io(shown);
}

const char* ChrRamPages::state_error() const {
    for (const int16_t page : shown)
        if (page < -1 || page >= count()) return "a CHR-RAM page the board shows does not exist";
    return nullptr;
}

}  // namespace NES
