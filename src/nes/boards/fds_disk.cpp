// Famicom Disk System images and the drive's view of a side (see fds_disk.h).
#include "fds_disk.h"

#include <cstring>
#include <stdexcept>

namespace NES::fds {

namespace {

constexpr uint8_t MAGIC[4] = {'F', 'D', 'S', 0x1A};
constexpr char VERIFICATION[] = "*NINTENDO-HVC*";

bool has_header(const uint8_t* image, size_t size) {
    return size >= HEADER_BYTES && std::memcmp(image, MAGIC, 4) == 0;
}

bool starts_with_disk_info(const uint8_t* side) {
    return side[0] == 1 && std::memcmp(side + 1, VERIFICATION, sizeof VERIFICATION - 1) == 0;
}

// Bytes of the block at `at` of a side (its code included), 0 when none
// starts there; `file_size` is the size the last file header gave.
size_t block_length(const std::vector<uint8_t>& side, size_t at, size_t expected_code, size_t file_size) {
    if (at >= side.size() || side[at] != expected_code) return 0;
    switch (expected_code) {
        case 1: return 56;
        case 2: return 2;
        case 3: return 16;
        default: return 1 + file_size;
    }
}

}  // namespace

bool is_disk_image(const uint8_t* image, size_t size) {
    if (image == nullptr) return false;
    if (has_header(image, size)) return true;
    return size >= SIDE_BYTES && starts_with_disk_info(image);
}

std::vector<std::vector<uint8_t>> sides_of(const uint8_t* image, size_t size) {
    if (image == nullptr) size = 0;
    const size_t start = has_header(image, size) ? HEADER_BYTES : 0;
    const size_t data = size - start;
    if (data == 0 || data % SIDE_BYTES != 0)
        throw std::invalid_argument("not a Famicom Disk System image: " + std::to_string(data) +
                                    " bytes of disk data, not a whole number of 65500-byte sides");
    const size_t count = data / SIDE_BYTES;
    if (count > MAX_SIDES)
        throw std::invalid_argument("a Famicom Disk System image of " + std::to_string(count) +
                                    " sides: at most " + std::to_string(MAX_SIDES) + " are read");
    std::vector<std::vector<uint8_t>> sides;
    for (size_t k = 0; k < count; ++k) {
        const uint8_t* side = image + start + k * SIDE_BYTES;
        if (!starts_with_disk_info(side))
            throw std::invalid_argument("not a Famicom Disk System image: side " + std::to_string(k + 1) +
                                        " does not start with a disk information block");
        sides.emplace_back(side, side + SIDE_BYTES);
    }
    return sides;
}

uint16_t crc_step(uint16_t crc, uint8_t byte) {
    for (int bit = 0; bit < 8; ++bit) {
        const bool carry = ((crc ^ (byte >> bit)) & 1) != 0;
        crc = uint16_t(crc >> 1);
        if (carry) crc ^= 0x8408;
    }
    return crc;
}

std::vector<uint8_t> track_of(const std::vector<uint8_t>& side) {
    std::vector<uint8_t> track(LEAD_GAP_BYTES, 0);
    size_t at = 0, code = 1, file_size = 0;
    for (;;) {
        const size_t length = block_length(side, at, code, file_size);
        if (length == 0 || at + length > side.size()) break;
        if (track.size() + 1 + length + 2 + BLOCK_GAP_BYTES > MAX_TRACK_BYTES) break;
        track.push_back(START_MARK);
        uint16_t crc = crc_step(0, START_MARK);
        for (size_t i = 0; i < length; ++i) {
            track.push_back(side[at + i]);
            crc = crc_step(crc, side[at + i]);
        }
        track.push_back(uint8_t(crc));
        track.push_back(uint8_t(crc >> 8));
        track.insert(track.end(), BLOCK_GAP_BYTES, 0);
        if (code == 3) file_size = size_t(side[at + 13]) | size_t(side[at + 14]) << 8;
        at += length;
        code = code == 1 ? 2 : code == 4 ? 3 : code + 1;
    }
    if (track.size() < MIN_TRACK_BYTES) track.resize(MIN_TRACK_BYTES, 0);
    return track;
}

}  // namespace NES::fds
