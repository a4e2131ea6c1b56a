// CRC-32 of byte ranges, for the state images' checksums.
#pragma once
#include <cstddef>
#include <cstdint>

namespace NES {

// CRC-32 (the polynomial of zlib and PNG) of `size` bytes, with the fastest
// method this processor has.
uint32_t crc32(const uint8_t* data, size_t size);
// The same continued from `crc` (the CRC of the bytes before), with a table
// a byte at a time...
uint32_t crc32_bytewise(uint32_t crc, const uint8_t* data, size_t size);
// ...or folding with carry-less multiplication where the processor has it:
// `level` 2 the widest available, 1 16 bytes a step, 0 the table. The
// levels give the same CRC; the tests compare them.
uint32_t crc32_folding(uint32_t crc, const uint8_t* data, size_t size, int level);
// Copies `size` bytes from `from` to `to` (which do not overlap) and returns
// their CRC continued from `crc`, reading them once.
uint32_t crc32_copy(uint32_t crc, uint8_t* to, const uint8_t* from, size_t size, int level = 2);

}  // namespace NES
