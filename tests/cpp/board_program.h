#pragma once
// Cartridges whose program, in the last 8 KB of PRG-ROM, sets a board's IRQ
// up, turns rendering on and then writes board registers in a loop, while an
// IRQ handler counts the interrupts in zero page $01 and acknowledges the
// board's (the frame counter's IRQ is turned off); for the tests of the
// boards' counters in a whole console.
#include <cstdint>
#include <vector>

#include "machine.h"

namespace board_test {

// A register write: `value`, or (from_counter) the frame-and-loop counter in
// zero page $00.
struct Write {
    uint16_t address;
    uint8_t value;
    bool from_counter = false;
    bool read = false;  // a read of the register instead (LDA address)
};

struct Program {
    static constexpr uint16_t ORIGIN = 0xE000;
    uint16_t origin = ORIGIN;  // the CPU address of the first byte
    std::vector<uint8_t> code;

    uint16_t here() const { return uint16_t(origin + code.size()); }
    void bytes(std::initializer_list<uint8_t> values) { code.insert(code.end(), values); }
    void absolute(uint8_t opcode, uint16_t address) { bytes({opcode, uint8_t(address), uint8_t(address >> 8)}); }
    void write(const Write& w) {
        if (w.read) {
            absolute(0xAD, w.address);  // LDA address
            return;
        }
        if (w.from_counter)
            bytes({0xA5, 0x00});  // LDA $00
        else
            bytes({0xA9, w.value});  // LDA #value
        absolute(0x8D, w.address);   // STA address
    }
    void writes(const std::vector<Write>& list) {
        for (const Write& w : list) write(w);
    }
};

struct IrqProgram {
    int mapper = 0;
    int submapper = -1;  // NES 2.0 submapper, -1 for an iNES header
    int prg_units = 8;   // 16 KB
    int chr_units = 16;  // 8 KB
    std::vector<Write> setup;  // before rendering starts
    std::vector<Write> ack;    // in the IRQ handler
    std::vector<Write> loop;   // over and over in the main loop
    bool take_irqs = true;     // false: the IRQ stays masked
    // PPUCTRL with rendering on; sprites at $1000: an A12-clocked counter
    // counts once a line.
    uint8_t ctrl = 0x08;
};

// The image: main program at $E000, IRQ handler after it, vectors.
inline std::vector<uint8_t> irq_program_image(const IrqProgram& p) {
    std::vector<uint8_t> image = make_ines(p.prg_units, p.chr_units, p.mapper, 0x01);
    if (p.submapper >= 0) {
        image[7] |= 0x08;
        image[8] = uint8_t(p.submapper << 4);
    }
    for (size_t i = 16; i < 16 + size_t(p.prg_units) * 16384; ++i) image[i] = uint8_t(i * 7 + (i >> 10));
    Program m;
    m.bytes({0x78, 0xD8, 0xA2, 0xFF, 0x9A});  // SEI CLD LDX #$FF TXS
    m.write({0x4017, 0x40});  // the frame counter's IRQ off: the board's are the only ones
    const uint16_t wait = m.here();
    m.absolute(0x2C, 0x2002);                          // BIT $2002
    m.bytes({0x10, uint8_t(wait - (m.here() + 2))});   // BPL wait
    m.writes(p.setup);
    m.write({0x2000, p.ctrl});
    m.write({0x2001, 0x1E});
    if (p.take_irqs) m.bytes({0x58});  // CLI
    const uint16_t loop = m.here();
    m.bytes({0xE6, 0x00});  // INC $00
    m.writes(p.loop);
    m.absolute(0x4C, loop);  // JMP loop
    const uint16_t irq = m.here();
    m.bytes({0x48, 0xE6, 0x01});  // PHA  INC $01 (the IRQs taken)
    m.writes(p.ack);
    m.bytes({0x68, 0x40});  // PLA RTI
    const uint16_t nmi = m.here();
    m.bytes({0x40});  // RTI
    const size_t last_bank = 16 + size_t(p.prg_units) * 16384 - 8192;
    std::copy(m.code.begin(), m.code.end(), image.begin() + last_bank);
    const uint8_t vectors[6] = {uint8_t(nmi), uint8_t(nmi >> 8), 0x00, 0xE0, uint8_t(irq), uint8_t(irq >> 8)};
    std::copy(std::begin(vectors), std::end(vectors), image.begin() + last_bank + 0x1FFA);
    return image;
}

// Boards with interrupts, and boards whose registers lie below $8000: a
// program sets the interrupt up with rendering on, acknowledges it in its
// handler and switches banks and mirroring in its main loop.
struct NamedProgram {
    const char* name;
    IrqProgram program;
};

inline std::vector<NamedProgram> interrupt_programs() {
    using W = Write;
    const W counter{0, 0, true};
    auto with = [](W w, uint16_t address) {
        w.address = address;
        return w;
    };
    std::vector<NamedProgram> cases;
    auto add = [&](const char* name, int mapper, int submapper, std::vector<W> setup, std::vector<W> ack,
                   std::vector<W> loop, int chr_units = 16) {
        IrqProgram p;
        p.mapper = mapper;
        p.submapper = submapper;
        p.chr_units = chr_units;
        p.setup = std::move(setup);
        p.ack = std::move(ack);
        p.loop = std::move(loop);
        cases.push_back({name, p});
    };
    add("VRC4 scanline mode", 21, 1, {{0xF000, 0x0}, {0xF002, 0xE}, {0xF004, 0x03}}, {{0xF006, 0}},
        {with(counter, 0x8000), with(counter, 0xB000), with(counter, 0x9000)});
    add("VRC4 cycle mode", 21, 1, {{0xF000, 0x0}, {0xF002, 0x0}, {0xF004, 0x07}}, {{0xF006, 0}},
        {with(counter, 0xA000), with(counter, 0xC002)});
    // VRC4f (mapper 23: A0, A1) and VRC4b (mapper 25: A1, A0).
    add("VRC4f scanline mode", 23, 1, {{0xF000, 0x0}, {0xF001, 0xE}, {0xF002, 0x03}}, {{0xF003, 0}},
        {with(counter, 0x8000), with(counter, 0xB000), with(counter, 0x9000)});
    add("VRC4b cycle mode", 25, 1, {{0xF000, 0x0}, {0xF002, 0x0}, {0xF001, 0x07}}, {{0xF003, 0}},
        {with(counter, 0xA000), with(counter, 0xC001)});
    add("VRC3", 73, -1, {{0x8000, 0}, {0x9000, 0}, {0xA000, 0}, {0xB000, 0xF}, {0xC000, 0x03}}, {{0xD000, 0}},
        {with(counter, 0xF000)}, 0);
    add("FME-7", 69, -1, {{0x8000, 0x0E}, {0xA000, 0x00}, {0x8000, 0x0F}, {0xA000, 0x10}, {0x8000, 0x0D}, {0xA000, 0x81}},
        // The handler leaves command 9 selected, the one the main loop uses.
        {{0x8000, 0x0F}, {0xA000, 0x08}, {0x8000, 0x0D}, {0xA000, 0x81}, {0x8000, 0x09}},
        {{0x8000, 0x09}, with(counter, 0xA000)});
    add("Sunsoft-3", 67, -1, {{0xC800, 0x10}, {0xC800, 0x00}, {0xD800, 0x10}},
        {{0x8000, 0}, {0xC800, 0x10}, {0xC800, 0x00}, {0xD800, 0x10}},
        {with(counter, 0x8800), with(counter, 0xE800), with(counter, 0xF800)});
    add("Jaleco SS88006 16-bit", 18, -1, {{0xE003, 0x1}, {0xF000, 0}, {0xF001, 0x01}}, {{0xF000, 0}, {0xF001, 0x01}},
        {with(counter, 0xA000), with(counter, 0xA001), with(counter, 0xF002), with(counter, 0x8000)});
    add("Jaleco SS88006 8-bit", 18, -1, {{0xE001, 0x8}, {0xF000, 0}, {0xF001, 0x05}}, {{0xF001, 0x05}},
        {with(counter, 0xB002), with(counter, 0xF002), with(counter, 0xE000)});
    // Counts of $3000 cycles: about two IRQs a frame, which the handler's 8-bit count keeps apart.
    add("Bandai LZ93D50", 16, 5, {{0x800B, 0x00}, {0x800C, 0x30}, {0x800A, 0x01}}, {{0x800A, 0x01}},
        {with(counter, 0x8000), with(counter, 0x8009), with(counter, 0x8008)});
    add("Bandai FCG-1/2 ($6000)", 16, 4, {{0x600B, 0x00}, {0x600C, 0x30}, {0x600A, 0x01}},
        {{0x600B, 0x00}, {0x600C, 0x30}, {0x600A, 0x01}}, {with(counter, 0x6000), with(counter, 0x6009)});
    add("Bandai LZ93D50 with 24C01", 159, -1, {{0x800B, 0x00}, {0x800C, 0x30}, {0x800A, 0x01}}, {{0x800A, 0x01}},
        {with(counter, 0x8000), with(counter, 0x8009), {0x800D, 0x20}, {0x800D, 0x60}, {0x800D, 0x40}});
    add("Bandai LZ93D50 with 8 KB RAM", 153, -1, {{0x800B, 0x00}, {0x800C, 0x30}, {0x800A, 0x01}, {0x800D, 0x20}},
        {{0x800A, 0x01}}, {with(counter, 0x8008), with(counter, 0x6000), with(counter, 0x8009)}, 0);
    add("RAMBO-1 lines", 64, -1, {{0xC000, 20}, {0xC001, 0}, {0xE001, 0}}, {{0xE000, 0}, {0xE001, 0}},
        {{0x8000, 0x20}, with(counter, 0x8001), {0x8000, 0x06}, with(counter, 0x8001), with(counter, 0xA000)});
    add("RAMBO-1 cycles", 64, -1, {{0xC000, 100}, {0xC001, 1}, {0xE001, 0}}, {{0xE000, 0}, {0xE001, 0}},
        {{0x8000, 0x0F}, with(counter, 0x8001)});
    add("Irem H3001", 65, -1, {{0x9005, 0x08}, {0x9006, 0x00}, {0x9004, 0}, {0x9003, 0x80}},
        {{0x9004, 0}, {0x9003, 0x80}}, {with(counter, 0x8000), with(counter, 0xB003), with(counter, 0x9001)});
    add("Taito TC0690", 48, -1, {{0xC000, 0xFF - 20}, {0xC001, 0}, {0xC002, 0}}, {{0xC003, 0}, {0xC002, 0}},
        {with(counter, 0x8000), with(counter, 0xA001), with(counter, 0xE000)});
    add("TxSROM", 118, -1, {{0xC000, 30}, {0xC001, 0}, {0xE001, 0}}, {{0xE000, 0}, {0xE001, 0}},
        {{0x8000, 0x00}, with(counter, 0x8001), {0x8000, 0x83}, with(counter, 0x8001)});
    // The MMC3 in the other pattern layouts: the background at $1000 (the
    // pre-render line counts twice), both tables at $1000 (once a frame,
    // latch 0), 8x16 sprites with the background at $1000 (a line whose
    // sprites' tiles lie at $0000 counts, one whose second sprite does too,
    // and the last visible line however its run ends), the latch changing as
    // the loop goes.
    const std::vector<W> mmc3_irq{{0xC000, 3}, {0xC001, 0}, {0xE001, 0}};
    std::vector<W> sprites{{0x2003, 0}};
    for (const auto& [y, tile] : {std::pair{20, 0x10}, {60, 0x11}, {60, 0x20}, {100, 0x30}, {180, 0x40}, {230, 0x50}})
        for (const int byte : {y, tile, 0, 100}) sprites.push_back({0x2004, uint8_t(byte)});
    std::vector<W> tall_setup = sprites;
    tall_setup.insert(tall_setup.end(), mmc3_irq.begin(), mmc3_irq.end());
    const std::vector<W> mmc3_loop{{0x8000, 0x02}, with(counter, 0x8001), with(counter, 0xC000)};
    add("MMC3, background at $1000", 4, -1, mmc3_irq, {{0xE000, 0}, {0xE001, 0}}, mmc3_loop);
    cases.back().program.ctrl = 0x10;
    add("MMC3, both tables at $1000", 4, -1, {{0xC000, 0}, {0xC001, 0}, {0xE001, 0}}, {{0xE000, 0}, {0xE001, 0}},
        {{0x8000, 0x02}, with(counter, 0x8001), with(counter, 0xA000)});
    cases.back().program.ctrl = 0x18;
    // Revision A (NES 2.0 submapper 4): a latch of 0 raises the IRQ only
    // after $C001 asks for the reload, as the handler does; the latch
    // changing as the loop goes passes 0 too.
    add("MMC3A, both tables at $1000", 4, 4, {{0xC000, 0}, {0xC001, 0}, {0xE001, 0}},
        {{0xE000, 0}, {0xC001, 0}, {0xE001, 0}}, {{0x8000, 0x02}, with(counter, 0x8001), with(counter, 0xA000)});
    cases.back().program.ctrl = 0x18;
    add("MMC3A, latch changing", 4, 4, mmc3_irq, {{0xE000, 0}, {0xE001, 0}}, mmc3_loop);
    add("MMC3, 8x16 sprites", 4, -1, tall_setup, {{0xE000, 0}, {0xE001, 0}}, mmc3_loop);
    cases.back().program.ctrl = 0x30;
    // An IRQ every 4 lines whose handler writes what raster effects write:
    // the scroll, PPUMASK's and PPUCTRL's other bits (emphasis, the
    // increment, NMIs on), a pattern bank; the plan stands over those
    // writes. Then
    // the same with the loop switching the layers, the tables and the
    // sprite size, which moves the plan.
    const std::vector<W> raster_ack{{0xE000, 0},           {0xE001, 0},           with(counter, 0x2005),
                                    with(counter, 0x2005), {0x2001, 0x3E},        {0x2000, 0x8C},
                                    {0x8000, 0x02},        with(counter, 0x8001), {0x2001, 0x1E},
                                    {0x2000, 0x88}};
    std::vector<W> scroll_ack = raster_ack;  // and a jump of `v` in the picture
    scroll_ack.insert(scroll_ack.end(), {{0x2006, 0x20}, with(counter, 0x2006)});
    // The loop's $2006 writes raise A12 ($1000) and lower it again: counts
    // in vertical blank, none while the fetches drive the bus.
    add("MMC3, raster writes every 4 lines", 4, -1, {{0xC000, 3}, {0xC001, 0}, {0xE001, 0}}, scroll_ack,
        {{0x8000, 0x05}, with(counter, 0x8001), {0x2006, 0x10}, {0x2006, 0x00},
         {0x2006, 0x00}, {0x2006, 0x00}});
    add("MMC3, raster writes and layers switched", 4, -1, {{0xC000, 3}, {0xC001, 0}, {0xE001, 0}}, raster_ack,
        {{0x2000, 0xA8}, {0x2001, 0x08}, {0x2000, 0x98}, {0x2001, 0x00}, {0x2000, 0x80}, {0x2001, 0x1E}, {0x2000, 0x88}});
    // The latch and the reload written at any dot between bank writes: the
    // latch falling to 0 while a reload waits, and a reload while the
    // counter counts down from 30 with a latch of 0 (each an IRQ at the next
    // count, sooner than planned).
    const std::vector<W> banks{{0x8000, 2}, with(counter, 0x8001), {0x8000, 3}, with(counter, 0x8001)};
    auto between_banks = [&](std::vector<W> first, std::vector<W> second) {
        first.insert(first.end(), banks.begin(), banks.end());
        first.insert(first.end(), second.begin(), second.end());
        first.insert(first.end(), banks.begin(), banks.end());
        return first;
    };
    const std::vector<W> mmc3_setup{{0xC000, 30}, {0xC001, 0}, {0xE001, 0}};
    add("MMC3, the latch falling while a reload waits", 4, -1, mmc3_setup, {{0xE000, 0}, {0xE001, 0}},
        between_banks({{0xC000, 30}, {0xC001, 0}, {0xC000, 0}}, {}));
    add("MMC3, a reload while the counter counts", 4, -1, mmc3_setup, {{0xE000, 0}, {0xE001, 0}},
        between_banks({{0xC000, 30}}, {{0xC000, 0}, {0xC001, 0}}));
    add("TQROM", 119, -1, {{0xC000, 30}, {0xC001, 0}, {0xE001, 0}}, {{0xE000, 0}, {0xE001, 0}},
        {{0x8000, 0x02}, with(counter, 0x8001), {0x2006, 0x10}, {0x2006, 0x00}, with(counter, 0x2007)});
    add("MMC2 latches", 9, -1,
        {{0x2006, 0x20}, {0x2006, 0x41}, {0x2007, 0xFD}, {0x2007, 0x01}, {0x2007, 0xFE}, {0x2007, 0x02},
         {0x2006, 0x00}, {0x2006, 0x00}},
        {}, {with(counter, 0xB000), with(counter, 0xC000), with(counter, 0xD000), with(counter, 0xE000)});
    add("NINA-03/06 ($4100)", 79, -1, {}, {}, {with(counter, 0x4100)}, 8);
    add("Jaleco J87 ($6000)", 87, -1, {}, {}, {with(counter, 0x6000)}, 4);
    // The JF-13's register switches the 32 KB bank too: these values keep the last one.
    add("Jaleco JF-13 ($6000)", 86, -1, {}, {}, {{0x6000, 0x30}, {0x6000, 0x71}, {0x6000, 0x32}, {0x6000, 0x73}});
    add("Taito X1-005 ($7EF0)", 80, -1, {}, {},
        {with(counter, 0x7EF0), with(counter, 0x7EF3), with(counter, 0x7EF6), with(counter, 0x7EFA)});
    add("Taito X1-005, nametables by CHR bank ($7EF0)", 207, -1, {}, {}, {with(counter, 0x7EF0), with(counter, 0x7EF1)});
    add("Taito X1-017 ($7EF0)", 82, -1, {}, {},
        {with(counter, 0x7EF0), with(counter, 0x7EF4), with(counter, 0x7EF6), with(counter, 0x7EFB)});
    add("Action 53 ($5000)", 28, -1, {{0x5000, 0x80}, {0x8000, 0x02}}, {},
        {{0x5000, 0x00}, with(counter, 0x8000), {0x2006, 0x00}, {0x2006, 0x10}, with(counter, 0x2007)}, 0);
    add("Waixing F003 (MMC3, CHR-RAM)", 245, -1, {{0xC000, 30}, {0xC001, 0}, {0xE001, 0}}, {{0xE000, 0}, {0xE001, 0}},
        {{0x8000, 0x06}, with(counter, 0x8001), {0x8000, 0x00}, {0x8001, 0x00}, with(counter, 0xA000)}, 0);
    // Multicart registers below $8000; the loops keep the last PRG bank at $E000.
    add("Caltron 6-in-1 ($6000)", 41, -1, {}, {}, {{0x6007, 0}, with(counter, 0x8000), {0x6037, 0}}, 16);
    add("Rumble Station ($6000)", 46, -1, {}, {}, {{0x6011, 0}, {0x8000, 0x21}, {0x6021, 0}, {0x8000, 0x11}}, 16);
    add("HES NTD-8 ($4100)", 113, -1, {}, {}, {{0x4100, 0x19}, {0x4100, 0x9A}, {0x5F00, 0x5B}}, 16);
    add("Mapper 240 ($4020)", 240, -1, {}, {}, {{0x4020, 0x31}, {0x5FFF, 0x37}}, 16);
    add("Sachen SA-020A ($4100)", 243, -1, {{0x4100, 5}, {0x4101, 3}}, {},
        {{0x4100, 6}, with(counter, 0x4101), {0x4100, 7}, with(counter, 0x4101), {0x4100, 2}, with(counter, 0x4101)}, 16);
    add("G0151-1 ($6000)", 246, -1, {}, {}, {with(counter, 0x6004), with(counter, 0x6001), with(counter, 0x6007)}, 16);
    // Boards with sound chips: the loop plays them while their IRQs come.
    add("VRC6 with its sound", 24, -1,
        {{0xF000, 0x80}, {0xF001, 0x07}, {0x9000, 0x7F}, {0x9002, 0x80}, {0xB000, 0x2A}, {0xB002, 0x80}},
        {{0xF002, 0}}, {with(counter, 0x9001), with(counter, 0xB001), with(counter, 0xA001), {0xA002, 0x81}});
    add("VRC6 (A0 and A1 swapped) with its sound", 26, -1,
        {{0xF000, 0x80}, {0xF002, 0x07}, {0x9000, 0x7F}, {0x9001, 0x80}, {0xB000, 0x2A}, {0xB001, 0x80}},
        {{0xF001, 0}}, {with(counter, 0x9002), with(counter, 0xB002), with(counter, 0xA002), {0xA001, 0x81}});
    // The NTDEC 2722's timer: $8000 stops and acknowledges it, $A000 starts
    // it again; its last 8 KB at $E000 are PRG bank 7, where the program lies.
    add("NTDEC 2722", 40, -1, {{0xA000, 0}}, {{0x8000, 0}, {0xA000, 0}}, {with(counter, 0xE000)}, 1);
    add("VRC7 with its sound", 85, -1,
        {{0xE010, 0x80}, {0xF000, 0x07}, {0x9010, 0x30}, {0x9030, 0x30}, {0x9010, 0x20}, {0x9030, 0x19}},
        {{0xF010, 0}}, {{0x9010, 0x10}, with(counter, 0x9030), {0x9010, 0x21}, with(counter, 0x9030)});
    add("Namco 163 with its sound", 19, -1,
        {{0x5000, 0x00}, {0x5800, 0xF8}, {0xF800, 0xFF}, {0x4800, 0x7F}, {0xF800, 0xF8}, {0x4800, 0x40}},
        {{0x5000, 0x00}, {0x5800, 0xF8}},
        {{0xF800, 0x80}, with(counter, 0x4800), with(counter, 0x4800), {0xF800, 0xFC}, with(counter, 0x4800)});
    add("Sunsoft 5B", 69, -1,
        {{0x8000, 0x0E}, {0xA000, 0x00}, {0x8000, 0x0F}, {0xA000, 0x10}, {0x8000, 0x0D}, {0xA000, 0x81},
         {0xC000, 0x07}, {0xE000, 0x38}, {0xC000, 0x08}, {0xE000, 0x1F}, {0xC000, 0x0D}, {0xE000, 0x0E}},
        {{0x8000, 0x0F}, {0xA000, 0x08}, {0x8000, 0x0D}, {0xA000, 0x81}},
        {{0xC000, 0x00}, with(counter, 0xE000), {0xC000, 0x0B}, with(counter, 0xE000)});
    add("MMC5 lines and sound", 5, -1,
        {{0x5105, 0x44}, {0x5203, 100}, {0x5204, 0x80}, {0x5015, 0x03}, {0x5000, 0xBF}, {0x5003, 0x08}},
        {{0x5204, 0, false, true}},
        {with(counter, 0x5002), with(counter, 0x5011), with(counter, 0x5205), {0x5206, 3},
         {0x5204, 0, false, true}, with(counter, 0x5120), with(counter, 0x5114), {0x5114, 0xFF}});
    for (NamedProgram& c : cases) c.program.prg_units = c.program.mapper == 79 || c.program.mapper == 40 ? 4 : 8;
    return cases;
}

// A raster cartridge of the same board: the program fills the palettes, all
// four nametables (and CHR-RAM), copies a sprite page with many sprites on a
// line (sprite 0 among them) and turns rendering on; its main loop then
// writes PPUMASK (layers, clipped columns, greyscale, emphasis), PPUCTRL
// (pattern tables, 8x16 sprites), the scroll and, one time in sixteen, `v`
// and a palette byte, and the board's `loop` registers, with a pause that moves
// from frame to frame, so that the writes land on every dot of the lines.
// The NMI handler copies the sprite page; the IRQ handler acknowledges.
inline std::vector<uint8_t> raster_program_image(const IrqProgram& p) {
    std::vector<uint8_t> image = make_ines(p.prg_units, p.chr_units, p.mapper, 0x01);
    if (p.submapper >= 0) {
        image[7] |= 0x08;
        image[8] = uint8_t(p.submapper << 4);
    }
    const size_t chr = 16 + size_t(p.prg_units) * 16384;
    for (size_t i = 0; i < size_t(p.chr_units) * 8192; ++i) image[chr + i] = uint8_t((i * 13) ^ ((i >> 9) * 41));
    constexpr uint16_t PALETTES = 0xF800, MASKS = 0xF820, CTRLS = 0xF830, SPRITES = 0xF900;
    Program m;
    auto branch_back = [&](uint8_t opcode, uint16_t target) { m.bytes({opcode, uint8_t(target - (m.here() + 2))}); };
    // Fills `pages` x 256 bytes through $2007 with X ^ k, k moving by `step` a page.
    auto fill = [&](uint8_t high, uint8_t pages, uint8_t step) {
        m.write({0x2006, high});
        m.write({0x2006, 0x00});
        m.bytes({0xA9, 0x00, 0x85, 0x02, 0xA0, pages});  // LDA #0  STA $02  LDY #pages
        const uint16_t outer = m.here();
        m.bytes({0xA2, 0x00});  // LDX #0
        const uint16_t inner = m.here();
        m.bytes({0x8A, 0x45, 0x02});  // TXA  EOR $02
        m.absolute(0x8D, 0x2007);     // STA $2007
        m.bytes({0xE8});              // INX
        branch_back(0xD0, inner);
        m.bytes({0xA5, 0x02, 0x18, 0x69, step, 0x85, 0x02, 0x88});  // LDA $02  CLC  ADC #step  STA $02  DEY
        branch_back(0xD0, outer);
    };
    m.bytes({0x78, 0xD8, 0xA2, 0xFF, 0x9A});  // SEI CLD LDX #$FF TXS
    m.write({0x4017, 0x40});
    m.write({0x2000, 0x00});
    m.write({0x2001, 0x00});
    for (int i = 0; i < 2; ++i) {
        const uint16_t wait = m.here();
        m.absolute(0x2C, 0x2002);  // BIT $2002
        branch_back(0x10, wait);   // BPL wait
    }
    m.writes(p.setup);
    m.write({0x2006, 0x3F});
    m.write({0x2006, 0x00});
    m.bytes({0xA2, 0x00});  // LDX #0
    const uint16_t palettes = m.here();
    m.absolute(0xBD, PALETTES);  // LDA PALETTES,X
    m.absolute(0x8D, 0x2007);
    m.bytes({0xE8, 0xE0, 32});  // INX  CPX #32
    branch_back(0xD0, palettes);
    fill(0x20, 16, 37);
    if (p.chr_units == 0) fill(0x00, 32, 29);
    m.bytes({0xA2, 0x00});  // LDX #0
    const uint16_t sprites = m.here();
    m.absolute(0xBD, SPRITES);  // LDA SPRITES,X
    m.absolute(0x9D, 0x0200);   // STA $0200,X
    m.bytes({0xE8});
    branch_back(0xD0, sprites);
    m.write({0x4014, 0x02});
    m.write({0x2000, 0x88});
    m.write({0x2001, 0x1E});
    if (p.take_irqs) m.bytes({0x58});  // CLI
    const uint16_t loop = m.here();
    m.bytes({0xE6, 0x00});                    // INC $00
    m.bytes({0xA5, 0x11, 0x29, 0x1F, 0xAA, 0xE8});  // LDA $11  AND #$1F  TAX  INX
    const uint16_t pause = m.here();
    m.bytes({0xCA});  // DEX
    branch_back(0xD0, pause);
    m.bytes({0xA5, 0x00, 0x29, 0x0F, 0xAA});  // LDA $00  AND #15  TAX
    m.absolute(0xBD, MASKS);
    m.absolute(0x8D, 0x2001);
    m.bytes({0xA5, 0x00});  // LDA $00
    m.absolute(0x8D, 0x2005);
    m.bytes({0x49, 0x5A});  // EOR #$5A
    m.absolute(0x8D, 0x2005);
    m.bytes({0xA5, 0x00, 0x4A, 0x29, 0x0F, 0xAA});  // LDA $00  LSR A  AND #15  TAX
    m.absolute(0xBD, CTRLS);
    m.absolute(0x8D, 0x2000);
    m.bytes({0xA5, 0x00, 0x29, 0x0F, 0xD0, 0x00});  // LDA $00  AND #15  BNE skip
    const size_t skip_from = m.code.size();
    m.write({0x2006, 0x3F});
    m.bytes({0xA5, 0x11, 0x29, 0x1F});  // LDA $11  AND #$1F
    m.absolute(0x8D, 0x2006);
    m.bytes({0xA5, 0x00});
    m.absolute(0x8D, 0x2007);
    m.bytes({0xA5, 0x11, 0x29, 0x0F, 0x09, 0x20});  // LDA $11  AND #15  ORA #$20
    m.absolute(0x8D, 0x2006);
    m.bytes({0xA5, 0x00});
    m.absolute(0x8D, 0x2006);
    m.code[skip_from - 1] = uint8_t(m.code.size() - skip_from);
    m.writes(p.loop);
    m.absolute(0x4C, loop);  // JMP loop
    const uint16_t irq = m.here();
    m.bytes({0x48, 0xE6, 0x01});  // PHA  INC $01
    m.writes(p.ack);
    m.bytes({0x68, 0x40});  // PLA RTI
    const uint16_t nmi = m.here();
    m.bytes({0x48, 0xE6, 0x11});  // PHA  INC $11 (the frames)
    m.write({0x4014, 0x02});
    m.bytes({0x68, 0x40});  // PLA RTI

    // The program, its tables and vectors in every 8 KB bank: it runs
    // whichever bank the board shows at $E000.
    const size_t last_bank = 16 + size_t(p.prg_units) * 16384 - 8192;
    std::copy(m.code.begin(), m.code.end(), image.begin() + last_bank);
    const uint8_t masks[16] = {0x1E, 0x18, 0x08, 0x10, 0x00, 0x1A, 0x1C, 0x16,
                               0x1F, 0x3E, 0x5E, 0x9E, 0xFE, 0x14, 0x0A, 0x1E};
    const uint8_t ctrls[16] = {0x80, 0x90, 0xA8, 0x88, 0xB0, 0x84, 0xA0, 0x98,
                               0x88, 0x98, 0xB8, 0x80, 0xA8, 0x90, 0x89, 0x8A};
    for (int i = 0; i < 32; ++i) image[last_bank + (PALETTES - 0xE000) + i] = uint8_t((i * 11 + 3) & 0x3F);
    std::copy(std::begin(masks), std::end(masks), image.begin() + last_bank + (MASKS - 0xE000));
    std::copy(std::begin(ctrls), std::end(ctrls), image.begin() + last_bank + (CTRLS - 0xE000));
    for (int i = 0; i < 64; ++i) {
        // Many sprites on lines 24-120 (more than eight on some), a few
        // hidden, sprite 0 at Y = 40.
        const uint8_t y = i == 0 ? 40 : i % 13 == 0 ? 0xFF : i % 17 == 0 ? 0xF0 : uint8_t(24 + (i * 5) % 96);
        const uint8_t entry[4] = {y, uint8_t(i * 37), uint8_t((i * 0x45) & 0xE3), uint8_t(i * 29 + 7)};
        std::copy(std::begin(entry), std::end(entry), image.begin() + last_bank + (SPRITES - 0xE000) + 4 * i);
    }
    const uint8_t vectors[6] = {uint8_t(nmi), uint8_t(nmi >> 8), 0x00, 0xE0, uint8_t(irq), uint8_t(irq >> 8)};
    std::copy(std::begin(vectors), std::end(vectors), image.begin() + last_bank + 0x1FFA);
    for (size_t bank = 16; bank < last_bank; bank += 8192)
        std::copy(image.begin() + last_bank, image.begin() + last_bank + 8192, image.begin() + bank);
    return image;
}

}  // namespace board_test
