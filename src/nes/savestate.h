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

// Loads an image of `size` bytes: one of exactly the slot layout's size
// restores that layout's fields only; a longer one must carry this machine's
// trailer and restores everything. Returns an empty text when loaded, else
// why not; the machine is then as it was. `image_size` is the machine's
// state_image_size() where the caller keeps it (0: worked out here).
std::string load_machine(const uint8_t* image, size_t size, CPU& cpu, PPU& ppu, APU& apu, size_t image_size = 0);

}  // namespace NES
