#pragma once
// Famicom Disk System disk images and the disk as the drive sees it.
//
// An image (.fds) is one or more sides of 65,500 bytes each, after an
// optional 16-byte header ("FDS" $1A, the number of sides, zeros). A side
// holds its blocks one after another: the disk information (block code 1,
// 56 bytes), the file count (2, 2 bytes), then for each file its header (3,
// 16 bytes, the file's size at bytes 13-14) and its data (4, 1 + size
// bytes).
//
// On the disk itself (a track) the blocks lie apart: a long gap of zero bits
// at the start of the side, each block preceded by its start mark (a byte
// $80: the first 1 bit after a gap) and followed by its 16-bit CRC (low byte
// first) and a gap. The drive hands over one byte every BYTE_CYCLES CPU
// cycles (96.4 kbit/s).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace NES::fds {

constexpr size_t SIDE_BYTES = 65500;
constexpr size_t HEADER_BYTES = 16;
constexpr size_t MAX_SIDES = 8;
constexpr size_t LEAD_GAP_BYTES = 3538;   // 28,300 bits before the first block
constexpr size_t BLOCK_GAP_BYTES = 122;   // 976 bits between blocks
// The longest track: blocks of a side that do not fit before its end are
// left out (no real disk holds them).
constexpr size_t MAX_TRACK_BYTES = 90000;
// The shortest track (about seven seconds of turning, as the real disk).
constexpr size_t MIN_TRACK_BYTES = 80000;
constexpr int32_t BYTE_CYCLES = 149;
constexpr uint8_t START_MARK = 0x80;

// Whether `size` bytes at `image` look like a disk image (the header's
// magic, or a headerless image whose first side starts with a disk
// information block).
bool is_disk_image(const uint8_t* image, size_t size);
// The sides of an image; throws std::invalid_argument saying what is wrong.
std::vector<std::vector<uint8_t>> sides_of(const uint8_t* image, size_t size);
// A side's track.
std::vector<uint8_t> track_of(const std::vector<uint8_t>& side);
// The disk's CRC, one byte further (bits low first, polynomial $8408).
uint16_t crc_step(uint16_t crc, uint8_t byte);

}  // namespace NES::fds
