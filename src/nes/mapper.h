#pragma once
// The cartridge board interface. Each board lives in one file under boards/
// (its class, power-on banks, fold and state); boards/registry.cpp lists them.
#include <cstdint>
#include <memory>

#include "state.h"
#include "timeline.h"

namespace NES {

class CPU;
class PPU;
class APU;
class DiskSystem;

// The three non-owning links of a board to the machine it sits in
// (Mapper::links). A link is nullptr where that part is missing (a
// cartridge tested without a PPU or an APU).
struct Components {
    CPU* cpu = nullptr;
    PPU* ppu = nullptr;
    APU* apu = nullptr;
};

// Size of the board's region in a state file.
constexpr int BOARD_BLOCK_SIZE = 256;

// A count of dots larger than any run: "not before the next register access".
constexpr int64_t NO_IRQ = INT64_MAX / 4;

// What the image's header tells a board about the cartridge it sits on.
struct BoardFacts {
    int32_t submapper = 0;     // NES 2.0 submapper, 0 for iNES headers
    int32_t prg_size = 0;      // bytes of PRG-ROM
    int32_t chr_size = 0;      // bytes of CHR-ROM, 0 for CHR-RAM
    int32_t chr_ram_size = 0;  // bytes of CHR-RAM (and CHR-NVRAM) the NES 2.0 header declares, 0 when it does not
    int32_t prg_ram_size = 8192;  // bytes of PRG-RAM, battery-backed or not (8 KB for iNES headers)
    int32_t prg_nvram_size = 0;   // of which kept by the battery
    int32_t mirroring = 0;     // the header's arrangement (0 horizontal, 1 vertical, 2 four-screen)
    uint8_t flags6 = 0;        // header byte 6, for boards that give its mirroring bits their own meaning
    bool battery = false;
    bool nes2 = false;
};

// One background tile row as a board with picture hardware of its own
// (MMC5) makes it: the two pattern planes and the palette (0-3).
struct TileRow {
    uint8_t lo = 0, hi = 0, palette = 0;
};

// Cartridge board: switches banks by copying bytes into the CPU's or the
// PPU's memory and may raise interrupts. Every hook does nothing unless the
// board overrides it; the registry row of the board says which ones the CPU
// and the PPU call at all. The hooks reach the machine through `links`.
class Mapper {
public:
    // What the PPU clocks the board with, so that it can run many dots
    // between calls (bits; a board may need two):
    // - lines: clock() once per line, after the dot that brings the PPU's
    //   `dot` to 256;
    // - dots: count_dots() with every run of dots;
    // - cycles: count_cycles() with the CPU cycles (3 dots each, counted from
    //   dot 0 of the console) that a run of dots completes;
    // - a12: clock() at every rise of the PPU's address line A12 that follows
    //   a long enough low time (the MMC3's filter), from the PPU's pattern
    //   fetches while rendering and from $2006/$2007 accesses otherwise.
    struct Counter {
        static constexpr uint8_t none = 0;
        static constexpr uint8_t lines = 1;
        static constexpr uint8_t dots = 2;
        static constexpr uint8_t cycles = 4;
        static constexpr uint8_t a12 = 8;
    };

    // The machine the board is mounted in, set by connect() before the
    // board's mount_prg and mount_chr run; every hook uses it.
    Components links;
    int32_t number = 0;
    uint8_t counter = Counter::none;  // Counter bits
    // True only for boards with a counter; the PPU plans IRQs only for these.
    bool clocked = false;
    // The lowest CPU address whose writes the board acts on: the CPU skips
    // map_write below it (all of it for boards that act on none).
    uint32_t watched_from = 0x10000;
    // The lowest CPU address whose writes may switch banks, mirroring or the
    // IRQ: a frame driver that lets the PPU and the APU fall behind brings
    // them up first. Never above $8000.
    uint32_t banks_from = 0x8000;
    // Writes to $6000-$7FFF reach only the cartridge RAM (no bank, no IRQ),
    // so they need no catch-up of the PPU and the APU even where banks_from
    // lies below $6000.
    bool plain_ram_writes = false;
    // The lowest CPU address ($4020-$5FFF) whose reads the board answers
    // through read_register; reads from there to $5FFF all go to it.
    uint32_t reads_from = 0x10000;
    // The PPU tells the board of its pattern fetches (pattern_fetch).
    bool watches_fetches = false;
    // The PPU tells the board of writes to its memory through $2007 (ppu_written).
    bool watches_ppu_writes = false;
    // The board makes the background tiles (background_tile): the PPU
    // takes such a cartridge's tile rows from it.
    bool draws_tiles = false;
    // The board's IRQ request ends when the CPU takes the IRQ (besides its
    // own registers).
    bool irq_ends_when_taken = false;
    // The PPU's spare nametable pages ($3000, $3400) hold copies of CHR-ROM
    // pages the board shows as nametables: $2007 writes there go nowhere.
    bool rom_nametables = false;
    // The board keeps and switches its CHR-RAM itself (ChrRamPages), not
    // through select_chr.
    bool own_chr_ram = false;

    virtual ~Mapper() = default;

    // The CPU's mounting and the PPU's binding tell the board the machine it
    // sits in, each right before it calls mount_prg or mount_chr.
    void connect(const Components& machine) { links = machine; }

    // Power-on, called by the CPU's mounting: the PRG banks the board shows
    // and the CPU's fold of $C000-$FFFF. The battery RAM is already in place;
    // links.ppu is still nullptr on a console that makes its PPU afterwards.
    virtual void mount_prg() {}
    // Power-on, called when the PPU binds to the cartridge (after it copied
    // the first 8 KB of CHR-ROM): CHR banks and mirroring.
    virtual void mount_chr() {}

    // The console's Reset button, before the CPU reads the reset vector:
    // boards whose registers a reset clears (or steps) show their new banks.
    virtual void press_reset() {}

    // The CPU is about to store `value` at CPU address `address` (already
    // folded). The board may change `value`; the CPU stores what it holds
    // afterwards (nothing is stored at $8000-$FFFF).
    virtual void map_write(uint16_t, uint8_t&) {}
    virtual void map_read(uint16_t) {}
    // A CPU read of a board register at `address` (reads_from to $5FFF);
    // `memory` is the CPU's byte there (what the bus shows without the board).
    virtual uint8_t read_register(uint16_t, uint8_t memory) { return memory; }
    // Line counter: called after dot 255 of every line (the PPU's `dot` is
    // 256); A12 counter: right after the dot in which A12 rose.
    virtual void clock() {}
    // Dot counter: `dots` dots in a row.
    virtual void count_dots(int64_t) {}
    // Cycle counter: `cycles` CPU cycles in a row.
    virtual void count_cycles(int64_t) {}
    // A lower bound of the dots the PPU can run from where it stands before
    // the board raises the IRQ, NO_IRQ when it cannot without a register write.
    virtual int64_t dots_to_irq(const PPU&) const { return NO_IRQ; }
    // Whether a CPU write at `address` (a board register), made now, may
    // bring the IRQ sooner than dots_to_irq answered before it, so that it
    // must be asked again; false only where the board knows that the write
    // switches banks or mirroring alone, or can only delay the IRQ.
    virtual bool write_moves_irq(uint16_t) const { return true; }
    // The PPU has just read the pattern byte at `address` ($0000-$1FFF): the
    // high plane of a background tile or a sprite, or a $2007 read.
    virtual void pattern_fetch(uint16_t) {}
    // Boards that draw tiles: the tile row for the scroll address `address`
    // (in the layout of the PPU's `v`; pattern table and fine Y as the PPU
    // has them) that fills screen column `column` (0-31, and 32-33 for the
    // fetches past the line's end).
    virtual TileRow background_tile(const PPU&, uint16_t, int) { return TileRow{}; }
    // The PPU has just stored a $2007 write at `address` ($0000-$3FFF).
    virtual void ppu_written(uint16_t) {}
    // On a cartridge with CHR-ROM: whether pattern slot `slot` (1 KB, 0-7)
    // shows RAM of the board's own, which $2007 writes reach. Slots that
    // show CHR-ROM ignore them.
    virtual bool chr_ram_shown(int) const { return false; }
    // Whether $2007 writes to the pattern tables go nowhere now (CHR-RAM the
    // board write-protects).
    virtual bool chr_write_protected() const { return false; }

    // Whether the CPU's reads of $6000-$7FFF must come to read_ram rather
    // than to its memory (RAM switched off, or mapped in pieces). The CPU's
    // memory keeps the RAM's bytes meanwhile, so views of it, the battery
    // file and states see them. A board whose answer changes tells the CPU
    // (CPU::follow_board_ram_reads).
    virtual bool reads_ram() const { return false; }
    // Such a read at `address`; `memory` is the CPU's byte there. Unless the
    // board says otherwise: the open-bus value.
    virtual uint8_t read_ram(uint16_t address, uint8_t) const { return uint8_t(address >> 8); }

    // The fields of the board block of the slot layout, in order.
    virtual void block_fields(StateIO&) {}
    // After the block was read: put what it selects back in place.
    virtual void block_loaded() {}
    // Board fields beyond the block, for exact save states.
    virtual void state(StateIO&) {}
    // Why the fields just loaded by state() cannot run, or nullptr.
    virtual const char* state_error() const { return nullptr; }
    // The cartridge RAM the battery file keeps ($6000-$7FFF unless the
    // board shows something else there): BATTERY_SIZE bytes.
    virtual const uint8_t* cartridge_ram(const CPU& cpu) const;
    // Battery-backed PRG-RAM (NVRAM) a NES 2.0 header gives: the most bytes
    // of it the board maps, and its bytes in the battery file's order.
    // Boards without RAM banks keep it at $6000 (cartridge_ram, at most 8 KB).
    virtual size_t nvram_capacity() const { return WINDOW_RAM; }
    virtual void save_nvram(const CPU& cpu, uint8_t* out, size_t size) const;
    // Before the board mounts (the battery file is read first).
    virtual void load_nvram(CPU& cpu, const uint8_t* in, size_t size);
    static constexpr size_t WINDOW_RAM = 8192;
    // Battery-backed memory of the board's own beyond the cartridge RAM
    // (the Namco 163's internal RAM, GTROM's flash): the battery file keeps it after the
    // BATTERY_SIZE bytes. Writes it to `out` (room for MAX_BATTERY_EXTRA
    // bytes) and returns its size.
    static constexpr size_t MAX_BATTERY_EXTRA = 512 * 1024;
    virtual size_t battery_extra(uint8_t*) const { return 0; }
    // The bytes a battery file holds after the cartridge RAM (any number).
    virtual void load_battery_extra(const uint8_t*, size_t) {}

    // The Famicom Disk System's board answers itself, every other nullptr.
    virtual DiskSystem* disk_system() { return nullptr; }

    // Fill / read the 256-byte board block of a state file through block_fields.
    void serialize(uint8_t* block);
    void deserialize(const uint8_t* block);

    // The board's IRQ output (the CPU's IRQ_BOARD source), called with the
    // board's links (or those an IRQ helper of the board was given): raising it asks
    // the CPU for an interrupt from CPU cycle `at` on, the cycle in which the
    // line rose (the CPU's poll looks at it); withdrawing it takes back a
    // request the CPU has not taken yet.
    static void set_irq(const Components& components, bool active, int64_t at);
    // The same in the CPU cycle of the PPU dot just run (a line counter's
    // clock()), or the CPU's clock without a PPU.
    static void set_irq(const Components& components, bool active);
};

// Dots from where the PPU stands until `cycles` more CPU cycles are complete
// (a cycle ends on every third dot of the console).
int64_t dots_to_cycles(const PPU& ppu, int64_t cycles);
// The CPU cycle of dot `dot` of a run of `dots` dots the PPU has just done
// (count_dots), 1 for the first.
int64_t cycle_of_dot(const Components& components, int64_t dots, int64_t dot);
// The CPU cycle of cycle `cycle` of a run of `cycles` CPU cycles the PPU has
// just completed (count_cycles), 1 for the first.
int64_t cycle_of_counted(const Components& components, int64_t cycles, int64_t cycle);

// The board for an iNES mapper number (the inert board, with a printed
// warning, for numbers without one).
std::unique_ptr<Mapper> make_mapper(int32_t number, const BoardFacts& facts = BoardFacts{});

}  // namespace NES
