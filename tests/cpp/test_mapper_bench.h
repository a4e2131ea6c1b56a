#pragma once
// A cartridge board wired to a bare CPU and PPU, with every 1 KB piece of the
// image tagged so tests can tell which piece landed in which window.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "cpu/cpu.h"
#include "machine.h"
#include "ppu.h"
#include "rom.h"
#include "boards/boards.h"

namespace board_test {

// Fills PRG piece k and CHR piece k with bytes no other piece has.
inline void tag_pieces(std::vector<uint8_t>& image, size_t prg_bytes, size_t chr_bytes) {
    const size_t chr_start = 16 + prg_bytes;
    for (size_t k = 0; k < prg_bytes / 1024; ++k)
        for (size_t i = 0; i < 1024; ++i)
            image[16 + k * 1024 + i] = i == 0 ? uint8_t(k) : i == 1 ? uint8_t(k >> 8) : uint8_t(k * 3 + i);
    for (size_t k = 0; k < chr_bytes / 1024; ++k)
        for (size_t i = 0; i < 1024; ++i)
            image[chr_start + k * 1024 + i] = i == 0 ? uint8_t(k) : i == 1 ? uint8_t(0x40 | (k >> 8)) : uint8_t(k * 5 + i);
}

// An iNES image with `prg_kb` KB of PRG and `chr_kb` KB of CHR, pieces tagged.
inline std::vector<uint8_t> tagged_image(int prg_units, int chr_units, int mapper, uint8_t flags6_low = 0) {
    std::vector<uint8_t> image = make_ines(prg_units, chr_units, mapper, flags6_low);
    tag_pieces(image, size_t(prg_units) * 16384, size_t(chr_units) * 8192);
    return image;
}

// Index of the ROM piece whose 1024 bytes `where` holds, or -1.
inline int piece_of(const std::vector<uint8_t>& rom_bytes, const uint8_t* where) {
    for (size_t k = 0; k < rom_bytes.size() / 1024; ++k)
        if (std::memcmp(rom_bytes.data() + k * 1024, where, 1024) == 0) return int(k);
    return -1;
}

// Pieces found in `count` consecutive KB starting at `where`.
inline std::vector<int> pieces_at(const std::vector<uint8_t>& rom_bytes, const uint8_t* where, int count) {
    std::vector<int> found;
    for (int i = 0; i < count; ++i) found.push_back(piece_of(rom_bytes, where + i * 1024));
    return found;
}

// first, first+1, ..., first+count-1
inline std::vector<int> run(int first, int count) {
    std::vector<int> pieces;
    for (int i = 0; i < count; ++i) pieces.push_back(first + i);
    return pieces;
}

inline std::vector<int> concat(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Bench {
    std::unique_ptr<NES::ROM> rom;
    std::unique_ptr<NES::CPU> cpu;
    std::unique_ptr<NES::PPU> ppu;

    explicit Bench(const std::vector<uint8_t>& image) {
        testing::internal::CaptureStdout();
        rom = std::make_unique<NES::ROM>(image.size(), image.data());
        cpu = std::make_unique<NES::CPU>(false);
        cpu->loadRom(*rom, false);
        ppu = std::make_unique<NES::PPU>(cpu.get());
        testing::internal::GetCapturedStdout();
    }


    // A CPU write as the bus makes it: the board first, then the store (none
    // at $8000-$FFFF).
    void write(uint16_t address, uint8_t value) {
        rom->mapper->map_write(address, value);
        if (address < 0x8000) cpu->memory[address] = value;
    }

    template <class Board>
    Board& board() {
        auto* b = dynamic_cast<Board*>(rom->mapper.get());
        if (b == nullptr) throw std::logic_error("unexpected board class");
        return *b;
    }

    std::vector<int> cpu_pieces(uint16_t address, int count) { return pieces_at(rom->prg, cpu->memory + address, count); }
    std::vector<int> ppu_pieces(uint16_t address, int count) { return pieces_at(rom->chr, ppu->memory + address, count); }
};

}  // namespace board_test
