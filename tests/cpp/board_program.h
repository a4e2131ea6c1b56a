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
    std::vector<uint8_t> code;

    uint16_t here() const { return uint16_t(ORIGIN + code.size()); }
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

}  // namespace board_test
