#pragma once
// The cartridge image: the header's facts (read once, here, for C++ and for
// Python through the native helper), the PRG and CHR bytes, and its board.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mapper.h"
#include "platform.h"

namespace NES {

// What the 16-byte header of an iNES or NES 2.0 image says.
struct Header {
    bool nes2 = false;
    int32_t mapper = 0;     // iNES mapper number (bits 8-11 from NES 2.0 byte 8)
    int32_t submapper = 0;  // NES 2.0 byte 8, bits 4-7; 0 for iNES
    int32_t prg_size = 0;
    int32_t chr_size = 0;
    bool trainer = false;
    bool battery = false;
    int32_t mirroring = 0;  // 0 horizontal, 1 vertical, 2 four-screen
    // The fields of ROM of the same names.
    int32_t prg_ram_size = 8192;
    int32_t prg_nvram_size = 0;
    int32_t chr_ram_size = 0;
    int32_t chr_nvram_size = 0;
    int32_t timing = 0;
    int32_t console_type = 0;
    int32_t console_detail = 0;
    int32_t misc_roms = 0;
    int32_t expansion_device = 0;
};

// Why an image cannot be used, with the numbers that tell it.
struct HeaderProblem {
    enum Kind { none, bad_magic, short_header, prg_too_large, no_prg, prg_not_whole_kb, chr_not_whole_kb, truncated };
    Kind kind = none;
    int64_t size = 0;         // short_header: the image's bytes; *_not_whole_kb: the section's size
    int32_t multiplier = 0;   // prg_too_large: the exponent form's fields
    int32_t exponent = 0;
    const char* section = "";  // truncated: "trainer", "PRG-ROM" or "CHR-ROM"
    int64_t declared = 0;      // truncated: bytes the header declares, and the bytes left for them
    int64_t available = 0;
    explicit operator bool() const { return kind != none; }
};

// Reads the header at the start of `bytes` (`have` bytes of the image) and
// checks the sections it declares against `image_size`, the length of the
// whole image, which may be more than `have`. Fills `out` unless it returns a problem.
HeaderProblem read_header(const uint8_t* bytes, size_t have, int64_t image_size, Header& out);
// The problem in the loader's words, as ROM's constructors throw it.
std::string problem_text(const HeaderProblem& problem);

// The bytes of the cartridge image file at `path`, with ROM(path)'s errors
// for a file that cannot be read (std::system_error) or cannot be an image
// (std::invalid_argument: not a regular file, too large).
std::vector<uint8_t> read_image_file(const char* path);

// The kinds of a compact state's slot entries (kind << 24 | value): the
// slot's own bytes, one byte repeated (value), the open-bus pattern, PRG-ROM
// or CHR-ROM piece `value`. SLOT_SEARCH is no entry: ROM::held's "not known,
// may be a ROM piece".
constexpr uint32_t SLOT_BYTES = 0, SLOT_FILL = 1, SLOT_OPEN_BUS = 2, SLOT_PRG = 3, SLOT_CHR = 4;
constexpr uint32_t slot_entry(uint32_t kind, uint32_t value) { return kind << 24 | value; }
constexpr uint32_t SLOT_SEARCH = 0xFFFFFFFF;

// A cartridge image in the iNES format (with the NES 2.0 size fields).
//
// Construction from a path or from bytes parses the image or throws:
// std::system_error (with the errno of the failed call) when the file cannot
// be opened or read, std::invalid_argument with a message naming the problem
// when the bytes are not a usable iNES image. The loader never reads past the
// bytes it has.
class ROM {
public:
    bool battery = false;
    std::vector<uint8_t> prg;
    std::vector<uint8_t> chr;
    uint8_t* chr_ram = nullptr;  // the PPU's pattern tables when chr_size is 0
    int32_t mirroring = 0;       // 0 horizontal, 1 vertical, 2 four-screen, 3 single-screen
    bool loaded = false;
    bool nes2 = false;
    uint8_t header[16] = {};
    uint8_t trainer[512] = {};
    int32_t prg_size = 0;
    int32_t chr_size = 0;
    int32_t submapper = 0;     // NES 2.0 submapper (header byte 8, bits 4-7), 0 for iNES
    int32_t chr_ram_size = 0;  // bytes of CHR-RAM a NES 2.0 header declares, 0 otherwise
    // Cartridge RAM at $6000-$7FFF (and the banks boards switch there):
    // PRG-RAM without and with a battery. iNES images have 8 KB, kept by the
    // battery when the header has one; NES 2.0 images what header byte 10
    // gives (a battery with no NVRAM size keeps the PRG-RAM given).
    int32_t prg_ram_size = 0;
    int32_t prg_nvram_size = 0;
    int32_t chr_nvram_size = 0;  // NES 2.0 header byte 11, bits 4-7
    // NES 2.0 header bytes 12-15 (0 for iNES): CPU/PPU timing (0 NTSC,
    // 1 PAL, 2 several regions, 3 Dendy); console type (header byte 7 bits
    // 0-1: 0 NES/Famicom, 1 Vs. System, 2 PlayChoice-10, 3 extended) and
    // byte 13 (the Vs. System's PPU and hardware, or the extended type);
    // miscellaneous ROMs after the CHR-ROM; default expansion device.
    int32_t timing = 0;
    int32_t console_type = 0;
    int32_t console_detail = 0;
    int32_t misc_roms = 0;
    int32_t expansion_device = 0;
    bool has_trainer = false;
    int32_t prg_ram_total() const { return prg_ram_size + prg_nvram_size; }
    std::unique_ptr<Mapper> mapper;
    // CHR-RAM beyond the PPU's 8 KB of pattern tables (a NES 2.0 header's
    // size, at most MAX_CHR_RAM) for boards that switch it with select_chr:
    // every 1 KB page, and the page each pattern slot shows a copy of (the
    // PPU writes $2007 writes through). Empty for 8 KB of CHR-RAM, which is
    // the pattern tables themselves, and for boards that keep their own.
    static constexpr int32_t MAX_CHR_RAM = 1 << 20;
    std::vector<uint8_t> chr_ram_pages;
    int16_t chr_ram_shown[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    // Pattern slot `slot` now shows CHR-RAM page `page` (modulo the pages),
    // copied into `patterns` (the PPU's pattern tables).
    void show_chr_ram(uint8_t* patterns, int slot, int32_t page);
    // The PPU stored `value` at pattern address `address`: into the page
    // its slot shows, and into the other slots that show the same page.
    void chr_ram_written(uint8_t* patterns, uint16_t address, uint8_t value);
    // The pages in exact states (from version 5 on).
    void state(StateIO& io);
    // A state's pattern tables were loaded: the pages the slots show take
    // their bytes (all a slot layout or an earlier version keeps of them).
    void patterns_loaded(const uint8_t* patterns);
    // Zero bytes the bank lookups point at when there is nothing else: CHR-RAM
    // before the PPU has set `chr_ram`, or an object without PRG-ROM. A copy
    // made then reads zeros instead of following a null pointer.
    uint8_t blank_bank[8192] = {};

    ROM();  // the built-in blank NROM image
    explicit ROM(const char* path);
    ROM(size_t size, const uint8_t* bytes);

    void load_file(const char* path);
    void load_arr(size_t size, const uint8_t* bytes);

    // Address of 1 KB piece `index` (wrapped to the ROM size) of PRG-ROM.
    uint8_t* get_prg_bank(int32_t index);
    // Address of 1 KB piece `index` of CHR-ROM, or of the 8 KB CHR-RAM.
    uint8_t* get_chr_bank(int32_t index);

    // Copy `pieces` KB starting at 1 KB piece `first` to `dest`, one piece at
    // a time, so that a bank larger than the ROM repeats it instead of
    // reading past its end. Pieces may lie inside `dest`'s own array (CHR-RAM).
    void copy_prg(uint8_t* dest, int32_t first, int32_t pieces);
    void copy_chr(uint8_t* dest, int32_t first, int32_t pieces);
    // 1 KB pieces of CHR-ROM, or of the CHR-RAM the bank lookups reach.
    int32_t chr_pieces() const;

    // The CPU's and the PPU's memories (set when they mount the cartridge)
    // and what each of their 1 KB slots (the CPU's 64, then the PPU's 16)
    // is known to hold, as a compact state's table names it: a PRG-ROM or
    // CHR-ROM piece (recorded by copy_prg / copy_chr), one byte repeated, the
    // open-bus pattern; SLOT_BYTES when nothing is known, SLOT_SEARCH when
    // the slot may be a ROM piece that is to be looked for. The record
    // holds while the slot is not touched: every other writer of a slot's
    // bytes marks it (touch), and a compact state compares a touched slot
    // again. The internal RAM, the PPU's and the APU's register bytes are
    // written where no mark is made: they are never trusted (always_looked).
    // Once views of the memories were handed out (memory_shared), which
    // Python may write through at any time, nothing is.
    const uint8_t* cpu_memory = nullptr;
    const uint8_t* ppu_memory = nullptr;
    static constexpr int CPU_SLOTS = 64;
    static constexpr int PPU_SLOTS = 16;
    static constexpr int SLOTS = CPU_SLOTS + PPU_SLOTS;
    uint32_t held[SLOTS] = {};
    uint8_t touched[SLOTS] = {};
    bool memory_shared = false;
    static constexpr bool always_looked(int slot) { return slot < 2 || slot == 8 || slot == 16; }
    // Whether slot `slot` holds what `held` says.
    NES_INLINE bool trusted(int slot) const { return !memory_shared && touched[slot] == 0 && !always_looked(slot); }
    // CPU address `address` (below $8000, unfolded) was stored into.
    void cpu_stored(uint16_t address) { touched[address >> 10] = 1; }
    // PPU address `address` (folded, below $4000) was stored into.
    void ppu_stored(uint16_t address) { touched[CPU_SLOTS + (address >> 10)] = 1; }
    // `length` bytes at `at`, in the CPU's or the PPU's memory, were written
    // by other means than copy_prg / copy_chr.
    void touch(const uint8_t* at, size_t length);
    // After a state's memories were loaded: nothing is known, the ROM
    // pieces are looked for when a compact state needs them.
    void forget_copies() {
        for (uint32_t& entry : held) entry = SLOT_SEARCH;
    }
    // PRG-ROM / CHR-ROM piece `index` (0 to prg_size / 1 KB, chr_size / 1 KB).
    const uint8_t* rom_prg_piece(int32_t index) const { return prg.data() + size_t(index) * 1024; }
    const uint8_t* rom_chr_piece(int32_t index) const { return chr.data() + size_t(index) * 1024; }

    // Replace the board by a fresh one for the same mapper number.
    void reset_mapper();
    // What the header tells the board.
    BoardFacts board_facts() const;

private:
    uint8_t* prg_piece(int64_t index);
    uint8_t* chr_piece(int64_t index);
};

}  // namespace NES
