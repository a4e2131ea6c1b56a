#pragma once
// The one list of the boards this version runs.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "../mapper.h"

namespace NES {

struct BoardRow {
    // Bits of `traits`.
    static constexpr uint8_t FETCHES = 1;     // Mapper::watches_fetches
    static constexpr uint8_t PPU_WRITES = 2;  // Mapper::watches_ppu_writes
    static constexpr uint8_t MIRRORING = 4;   // the board switches the nametable arrangement itself
    static constexpr uint8_t IRQ_ENDS_WHEN_TAKEN = 8;  // Mapper::irq_ends_when_taken
    static constexpr uint8_t TILES = 16;               // Mapper::draws_tiles
    static constexpr uint8_t PLAIN_RAM_WRITES = 32;    // Mapper::plain_ram_writes
    // Mapper::reads_from is watched_from: the board answers reads of its
    // registers from there to $5FFF.
    static constexpr uint8_t REGISTER_READS = 64;
    static constexpr uint8_t ROM_NAMETABLES = 128;  // Mapper::rom_nametables

    int32_t number;  // iNES mapper number
    const char* name;
    std::unique_ptr<Mapper> (*make)(const BoardFacts&);
    uint32_t watched_from;  // see Mapper::watched_from
    uint32_t banks_from;    // see Mapper::banks_from
    uint8_t counter;  // Mapper::Counter bits
    uint8_t traits;
};

extern const BoardRow BOARDS[];
extern const size_t BOARD_COUNT;

// The row of a mapper number, or nullptr.
const BoardRow* find_board(int32_t number);

// The usual name of the board with this mapper number: its row's, the name of
// a common board this version does not run, or "unknown board".
const char* board_name(int32_t number);

}  // namespace NES
