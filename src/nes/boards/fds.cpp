// The Famicom Disk System's RAM adapter, drive and sound (see fds.h).
#include "fds.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <string>

#include "../rom.h"
#include "../crc32.h"
#include "../state.h"

namespace NES {

namespace {

constexpr uint8_t WRITES_MAGIC[4] = {'V', 'F', 'D', 'W'};
constexpr uint16_t WRITES_VERSION = 1;
constexpr size_t WRITES_HEADER = 4 + 2 + 4 + 1;

}  // namespace

DiskSystem::DiskSystem(std::vector<std::vector<uint8_t>> sides) {
    for (const auto& s : sides) {
        tracks.push_back(fds::track_of(s));
        disk_crc = crc32_bytewise(disk_crc, s.data(), s.size());
    }
    written.assign(tracks.size(), 0);
}

// Magic, version, the disk's CRC, the number of sides; then for each side
// written to: its number, its track's length and bytes.
std::vector<uint8_t> DiskSystem::writes_file() const {
    std::vector<uint8_t> out;
    bool any = false;
    for (const uint8_t w : written) any = any || w != 0;
    if (!any) return out;
    out.resize(WRITES_HEADER);
    std::copy(WRITES_MAGIC, WRITES_MAGIC + 4, out.begin());
    write_le(&out[4], WRITES_VERSION, 2);
    write_le(&out[6], disk_crc, 4);
    out[10] = uint8_t(tracks.size());
    for (size_t k = 0; k < tracks.size(); ++k) {
        if (!written[k]) continue;
        uint8_t head[5];
        head[0] = uint8_t(k);
        write_le(head + 1, tracks[k].size(), 4);
        out.insert(out.end(), head, head + 5);
        out.insert(out.end(), tracks[k].begin(), tracks[k].end());
    }
    return out;
}

std::string DiskSystem::load_writes(const uint8_t* data, size_t size) {
    if (size < WRITES_HEADER || !std::equal(WRITES_MAGIC, WRITES_MAGIC + 4, data))
        return "it is not a file of disk writes";
    if (read_le(data + 4, 2) != WRITES_VERSION) return "it has another version";
    if (read_le(data + 6, 4) != disk_crc || data[10] != tracks.size()) return "it belongs to another disk image";
    std::vector<std::pair<size_t, size_t>> found;  // side, offset of its track
    for (size_t at = WRITES_HEADER; at < size;) {
        if (size - at < 5) return "it is cut short";
        const size_t k = data[at];
        const size_t length = size_t(read_le(data + at + 1, 4));
        if (k >= tracks.size() || length != tracks[k].size() || size - at - 5 < length)
            return "its side " + std::to_string(k + 1) + " does not fit the disk";
        found.emplace_back(k, at + 5);
        at += 5 + length;
    }
    for (const auto& [k, offset] : found) {
        std::copy(data + offset, data + offset + tracks[k].size(), tracks[k].begin());
        written[k] = 1;
    }
    return {};
}

std::unique_ptr<ROM> disk_system_cartridge(const uint8_t* disk, size_t disk_size, const uint8_t* bios,
                                           size_t bios_size) {
    if (bios == nullptr || bios_size != 8192)
        throw std::invalid_argument("the FDS BIOS is 8192 bytes, this one " + std::to_string(bios == nullptr ? 0 : bios_size));
    auto board = std::make_unique<DiskSystem>(fds::sides_of(disk, disk_size));
    board->number = DiskSystem::NUMBER;
    board->watched_from = 0x4020;
    board->banks_from = 0x4020;
    board->plain_ram_writes = true;
    board->reads_from = 0x4020;
    board->counter = Mapper::Counter::cycles;
    board->clocked = true;

    auto rom = std::make_unique<ROM>();
    rom->prg.assign(bios, bios + bios_size);
    rom->prg_size = int32_t(bios_size);
    rom->chr.clear();
    rom->chr_size = 0;
    rom->battery = false;
    rom->mirroring = MIRROR_HORIZONTAL;
    rom->prg_ram_size = 8192;
    rom->prg_nvram_size = 0;
    rom->mapper = std::move(board);
    return rom;
}

DiskSystem* disk_system_of(ROM* rom) {
    return rom != nullptr && rom->mapper ? rom->mapper->disk_system() : nullptr;
}

}  // namespace NES
