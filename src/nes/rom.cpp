// Placeholder bodies so the core links while the loader is written.
#include "rom.h"

namespace NES {

ROM::ROM() {}
ROM::ROM(const char*) {}
ROM::ROM(size_t, const uint8_t*) {}
void ROM::load_file(const char*) {}
void ROM::load_arr(size_t, const uint8_t*) {}
uint8_t* ROM::get_prg_bank(int32_t) { return prg.data(); }
uint8_t* ROM::get_chr_bank(int32_t) { return chr.data(); }
void ROM::reset_mapper() {}

}  // namespace NES
