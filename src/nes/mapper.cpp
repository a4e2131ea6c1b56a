// Placeholder bodies so the core links while the boards are written.
#include "mapper.h"

namespace NES {

void UxROM::map_write(Components, uint16_t, uint8_t&) {}
void UxROM::serialize(Components, uint8_t*) {}
void UxROM::deserialize(Components, const uint8_t*) {}
void CNROM::map_write(Components, uint16_t, uint8_t&) {}
void CNROM::serialize(Components, uint8_t*) {}
void CNROM::deserialize(Components, const uint8_t*) {}
void MMC1::map_write(Components, uint16_t, uint8_t&) {}
void MMC1::control(CPU*, PPU*, uint8_t) {}
void MMC3::map_write(Components, uint16_t, uint8_t&) {}
void MMC3::clock(Components) {}
void MMC3::serialize(Components, uint8_t*) {}
void MMC3::deserialize(Components, const uint8_t*) {}
void MMC3::scanline_clock(CPU*) {}
void NTDEC2722::map_write(Components, uint16_t, uint8_t&) {}
void NTDEC2722::clock(Components) {}
std::unique_ptr<Mapper> make_mapper(int32_t number) { return std::make_unique<DEFAULT_MAPPER>(number); }

}  // namespace NES
