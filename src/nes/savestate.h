#pragma once
// Whole-machine state images: the state slot layout (registers, both
// memories, the board block) followed by a trailer with everything else the
// machine needs to go on exactly as it would have.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "state.h"

namespace NES {

class CPU;
class PPU;
class APU;

// Trailer: magic, version, board number, payload length, payload, CRC-32 of
// all trailer bytes before it.
constexpr char TRAILER_MAGIC[4] = {'V', 'N', 'S', 'T'};
constexpr uint16_t TRAILER_VERSION = STATE_VERSION;  // 2: the APU's channels and samples; 3: see STATE_VERSION
// The oldest trailer version that still loads.
constexpr uint16_t OLDEST_TRAILER_VERSION = 2;
constexpr size_t TRAILER_HEADER_SIZE = 4 + 2 + 4 + 4;
constexpr size_t TRAILER_CHECKSUM_SIZE = 4;
// No trailer is longer than this.
constexpr size_t MAX_TRAILER_SIZE = 1 << 20;

// Bytes of the machine's state image (the same for every image of one
// cartridge's machine).
size_t state_image_size(CPU& cpu, PPU& ppu, APU& apu);
// Writes the machine's state image into the `size` bytes at `out` (`size`
// is state_image_size()).
void save_machine(uint8_t* out, size_t size, CPU& cpu, PPU& ppu, APU& apu);
// The machine's state image.
std::vector<uint8_t> save_machine(CPU& cpu, PPU& ppu, APU& apu);

// Loads an image of `size` bytes: a compact image (is_compact_image)
// restores everything but the picture, which stays as it is until the next
// frame draws it; one of exactly the slot layout's size
// restores that layout's fields only; a longer one must carry this machine's
// trailer and restores everything. Returns an empty text when loaded, else
// why not; the machine is then as it was. `image_size` is the machine's
// state_image_size() where the caller keeps it (0: worked out here).
std::string load_machine(const uint8_t* image, size_t size, CPU& cpu, PPU& ppu, APU& apu, size_t image_size = 0);

// Compact images: what the console cannot rebuild. The memories go as 1 KB
// slots, each either its bytes, one byte repeated, the open-bus pattern
// (each byte the high byte of its address) or a PRG-ROM / CHR-ROM piece;
// then the slot layout's registers and board block, the trailer's fields
// without the picture, and a CRC-32 of all bytes before it.
// Header: magic, version, board number, field layout version, payload
// length (the bytes between the header and the CRC).
constexpr char COMPACT_MAGIC[4] = {'V', 'N', 'C', 'S'};
constexpr uint16_t COMPACT_VERSION = 1;
constexpr size_t COMPACT_HEADER_SIZE = 4 + 2 + 4 + 2 + 4;
constexpr int COMPACT_SLOTS = 64 + 16;  // the CPU's memory, then the PPU's

// Whether `size` bytes at `image` are a compact image rather than a full one
// (load_machine tells them apart itself).
bool is_compact_image(const uint8_t* image, size_t size);
// Bytes of the fields a compact image holds after the registers (the same
// for every compact image of one cartridge's machine).
size_t compact_fields_size(CPU& cpu, PPU& ppu, APU& apu);
// The machine's compact image: `allocate(size)` gives room for its bytes.
// `fields_size` is the machine's compact_fields_size() where the caller
// keeps it (0: worked out here).
template <class Allocate>
void save_compact(Allocate&& allocate, CPU& cpu, PPU& ppu, APU& apu, size_t fields_size = 0);

namespace compact {
struct Plan {
    uint32_t slots[COMPACT_SLOTS];
    size_t raw_slots = 0;
    size_t fields = 0;
    size_t size = 0;
};
void plan(Plan& plan, CPU& cpu, PPU& ppu, APU& apu, size_t fields_size);
void write(const Plan& plan, uint8_t* out, CPU& cpu, PPU& ppu, APU& apu);
}  // namespace compact

template <class Allocate>
void save_compact(Allocate&& allocate, CPU& cpu, PPU& ppu, APU& apu, size_t fields_size) {
    compact::Plan plan;
    compact::plan(plan, cpu, ppu, apu, fields_size);
    compact::write(plan, allocate(plan.size), cpu, ppu, apu);
}

}  // namespace NES
