#include "fds.h"

#include <stdexcept>
#include <string>

#include "../rom.h"

namespace NES {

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
    if (rom == nullptr || !rom->mapper || rom->mapper->number != DiskSystem::NUMBER) return nullptr;
    return dynamic_cast<DiskSystem*>(rom->mapper.get());
}

}  // namespace NES
