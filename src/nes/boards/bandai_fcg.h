#pragma once
// Bandai's FCG boards: the FCG-1/2 (mapper 16, NES 2.0 submapper 4) with its
// registers at $6000-$7FFF, the LZ93D50 (submapper 5) at $8000-$FFFF, and
// both ranges for images without a submapper; the LZ93D50 with 8 KB of RAM
// (mapper 153) and with a 128-byte X24C01 (mapper 159). The register is the
// address's low four bits:
// - 0-7: 1 KB CHR banks (mapper 153, CHR-RAM: registers 0-3 bit 0 pick the
//   256 KB half of the PRG-ROM instead);
// - 8: the 16 KB PRG bank at $8000 (bits 0-3); the last one fixed at $C000;
// - 9: the nametables (vertical, horizontal, one-screen page 0, page 1);
// - A: bit 0 counting on; a write acknowledges the IRQ and, on the LZ93D50,
//   loads the counter from the latch;
// - B, C: the counter's low and high bytes: on the LZ93D50 into the latch,
//   on the FCG-1/2 into the counter itself. While counting the counter goes
//   down every CPU cycle and raises the IRQ when it reaches 0, and goes on
//   from $FFFF;
// - D: the serial EEPROM's lines: bit 5 SCL, bit 6 SDA, bit 7 lets the
//   EEPROM drive SDA (mapper 153: bit 5 enables the RAM).
// Reads of $6000-$7FFF give the EEPROM's SDA in bit 4 and the open bus in the
// others. The EEPROM (a 24C02 of 256 bytes on mapper 16, unless a NES 2.0
// header gives no PRG-NVRAM) is the battery file.
#include <algorithm>
#include <cstring>
#include <vector>

#include "../cpu/cpu.h"
#include "../mapper.h"
#include "../ppu.h"
#include "paging.h"

namespace NES {

// An I2C serial EEPROM as the board's two lines drive it: the 24C02 (a
// device address byte 1010xxxR, then the word address, 8-byte write pages)
// or the X24C01 (its first byte is the 7-bit word address and R, 4-byte
// pages). Bits go most significant first; the EEPROM samples SDA when SCL
// rises and changes its own output while SCL is low.
struct SerialEeprom {
    enum Mode : uint8_t { IDLE, DEVICE, ADDRESS, WRITE, READ };

    std::vector<uint8_t> bytes;
    bool x24c01 = false;
    uint8_t mode = IDLE;
    uint8_t bit = 0;    // SCL rises in the byte: 1-8 its bits, 9 the acknowledge
    uint8_t shift = 0;
    uint8_t address = 0;
    bool scl = false;
    bool sda = true;    // the line as the board drives it
    bool out = true;    // the EEPROM's output: true releases the line
    bool next_read = false;  // the mode after the acknowledge
    bool acked_read = false;

    SerialEeprom() = default;
    SerialEeprom(size_t size, bool small) : bytes(size, 0xFF), x24c01(small) {}

    bool present() const { return !bytes.empty(); }
    bool line() const { return sda && out; }

    void drive(bool new_scl, bool new_sda) {
        if (!present()) return;
        if (scl && new_scl && sda != new_sda) {  // SDA moves while SCL is high: start or stop
            sda = new_sda;
            if (!new_sda) start();
            else stop();
            return;
        }
        sda = new_sda;
        if (!scl && new_scl) rise();
        if (scl && !new_scl) fall();
        scl = new_scl;
    }

    void state(StateIO& io) {
        io(mode);
        io(bit);
        io(shift);
        io(address);
        io(scl);
        io(sda);
        io(out);
        io(next_read);
        io(acked_read);
        io.bytes(bytes.data(), bytes.size());
    }
    const char* state_error() const {
        if (mode > READ || bit > 9) return "the serial EEPROM's transfer state is out of range";
        if (present() && address >= bytes.size()) return "the serial EEPROM's address lies outside it";
        return nullptr;
    }

private:
    uint8_t mask() const { return uint8_t(bytes.size() - 1); }
    void start() {
        mode = x24c01 ? ADDRESS : DEVICE;
        bit = 0;
        shift = 0;
        out = true;
    }
    void stop() {
        mode = IDLE;
        out = true;
    }
    // Bits are counted as SCL rises: 1-8 the byte's, 9 the acknowledge's.
    void rise() {
        if (mode == IDLE) return;
        if (bit < 8) {
            if (mode != READ) shift = uint8_t(shift << 1 | (sda ? 1 : 0));
            ++bit;
        } else if (bit == 8) {
            if (mode == READ) acked_read = !sda;  // the board's acknowledge asks for the next byte
            bit = 9;
        }
    }
    void fall() {
        if (mode == IDLE) return;
        if (bit == 8) {
            received();
            return;
        }
        if (bit < 8) {
            if (mode == READ) out = ((shift >> (7 - bit)) & 1) != 0;
            return;
        }
        // The acknowledge clock is over.
        bit = 0;
        if (mode == READ) {
            if (!acked_read) {
                mode = IDLE;
                out = true;
                return;
            }
            address = uint8_t((address + 1) & mask());
            send();
            return;
        }
        if (next_read) {
            mode = READ;
            send();
            return;
        }
        shift = 0;
        out = true;
    }
    // Eight bits are in (or out): the EEPROM answers the acknowledge clock.
    void received() {
        next_read = false;
        switch (mode) {
            case READ: out = true; return;  // the board acknowledges
            case DEVICE:
                if ((shift & 0xF0) != 0xA0) {
                    mode = IDLE;
                    out = true;
                    return;
                }
                next_read = (shift & 1) != 0;
                if (!next_read) mode = ADDRESS;
                break;
            case ADDRESS:
                if (x24c01) {
                    address = uint8_t((shift >> 1) & mask());
                    next_read = (shift & 1) != 0;
                } else {
                    address = uint8_t(shift & mask());
                }
                if (!next_read) mode = WRITE;
                break;
            case WRITE: {
                bytes[address] = shift;
                const uint8_t page = x24c01 ? 3 : 7;
                address = uint8_t((address & ~page) | ((address + 1) & page));
                break;
            }
            default: break;
        }
        out = false;
    }
    void send() {
        shift = bytes[address];
        out = (shift & 0x80) != 0;
    }
};

// The FCG's counter: down every CPU cycle while counting; reaching 0 raises
// the IRQ, and the count goes on from $FFFF.
struct BandaiIrq {
    uint16_t counter = 0;
    bool counting = false;

    int64_t cycles_to_zero() const { return counter == 0 ? 0x10000 : counter; }
    void run(const Components& links, int64_t cycles) {
        if (!counting || cycles <= 0) return;
        const int64_t to_zero = cycles_to_zero();
        if (cycles >= to_zero) Mapper::set_irq(links, true, cycle_of_counted(links, cycles, to_zero));
        counter = uint16_t(counter - cycles);
    }
    int64_t dots_to_irq(const PPU& ppu) const { return counting ? dots_to_cycles(ppu, cycles_to_zero()) : NO_IRQ; }
};

class BandaiFCG : public Mapper {
public:
    enum class Kind : uint8_t { fcg16, ram153, eeprom159 };

    uint8_t chr[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    uint8_t prg = 0;
    uint8_t outer = 0;  // mapper 153
    uint16_t latch = 0;
    BandaiIrq irq;
    uint8_t control = 0;  // register D
    SerialEeprom eeprom;
    Kind kind = Kind::fcg16;
    bool low_registers = true;   // the FCG-1/2's range
    bool high_registers = true;  // the LZ93D50's range

    BandaiFCG(const BoardFacts& facts, Kind board) : kind(board) {
        if (kind == Kind::fcg16) {
            low_registers = facts.submapper != 5;
            high_registers = facts.submapper != 4;
            const bool declared_none = facts.nes2 && facts.prg_nvram_size == 0 && facts.prg_ram_size == 0;
            if (high_registers && !declared_none) eeprom = SerialEeprom(256, false);
        } else {
            low_registers = false;
            if (kind == Kind::eeprom159) eeprom = SerialEeprom(128, true);
        }
    }

    void mount_prg() override {
        select_banks();
        if (links.cpu != nullptr) links.cpu->follow_board_ram_reads();
    }
    void map_write(uint16_t address, uint8_t& value) override {
        const bool low = address < 0x8000;
        if (low) {
            const uint8_t written = value;
            if (!(kind == Kind::ram153 && ram_enabled()) && links.cpu != nullptr) value = links.cpu->memory[address];
            if (!low_registers) return;
            write_register(address, written, false);
            return;
        }
        if (high_registers) write_register(address, value, true);
    }
    void count_cycles(int64_t cycles) override { irq.run(links, cycles); }
    int64_t dots_to_irq(const PPU& ppu) const override { return irq.dots_to_irq(ppu); }
    bool reads_ram() const override { return kind != Kind::ram153 || !ram_enabled(); }
    uint8_t read_ram(uint16_t address, uint8_t) const override {
        const uint8_t open = uint8_t(address >> 8);
        if (!eeprom.present()) return open;
        return uint8_t((open & ~0x10) | (eeprom.line() ? 0x10 : 0));
    }
    size_t nvram_capacity() const override { return eeprom.present() ? eeprom.bytes.size() : WINDOW_RAM; }
    void save_nvram(const CPU& cpu, uint8_t* out, size_t size) const override {
        if (!eeprom.present()) return Mapper::save_nvram(cpu, out, size);
        std::memset(out, 0xFF, size);
        std::copy(eeprom.bytes.begin(), eeprom.bytes.begin() + std::min(size, eeprom.bytes.size()), out);
    }
    void load_nvram(CPU& cpu, const uint8_t* in, size_t size) override {
        if (!eeprom.present()) return Mapper::load_nvram(cpu, in, size);
        std::copy(in, in + std::min(size, eeprom.bytes.size()), eeprom.bytes.begin());
    }
    void state(StateIO& io) override {
        io(chr);
        io(prg);
        io(outer);
        io(latch);
        io(irq.counter);
        io(irq.counting);
        io(control);
        eeprom.state(io);
    }
    const char* state_error() const override { return eeprom.state_error(); }

private:
    bool ram_enabled() const { return (control & 0x20) != 0; }

    void write_register(uint16_t address, uint8_t value, bool lz93d50) {
        const int reg = address & 0x0F;
        if (reg < 8) {
            chr[reg] = value;
            if (kind != Kind::ram153) {
                select_chr(links, uint16_t(reg * 0x400), 1, value);
            } else if (reg < 4) {
                outer = value & 1;
                select_banks();
            }
            return;
        }
        switch (reg) {
            case 0x8:
                prg = value & 0x0F;
                select_banks();
                break;
            case 0x9: {
                static constexpr int32_t arrangements[4] = {MIRROR_VERTICAL, MIRROR_HORIZONTAL, one_screen(0),
                                                            one_screen(1)};
                set_nametables(links, arrangements[value & 3]);
                break;
            }
            case 0xA:
                set_irq(links, false);
                irq.counting = (value & 1) != 0;
                if (lz93d50) irq.counter = latch;
                break;
            case 0xB:
            case 0xC: {
                uint16_t& target = lz93d50 ? latch : irq.counter;
                target = reg == 0xB ? uint16_t((target & 0xFF00) | value) : uint16_t((target & 0x00FF) | value << 8);
                break;
            }
            case 0xD:
                if (!lz93d50) break;
                control = value;
                if (kind == Kind::ram153) {
                    if (links.cpu != nullptr) links.cpu->follow_board_ram_reads();
                } else {
                    eeprom.drive((value & 0x20) != 0, (value & 0x80) != 0 || (value & 0x40) != 0);
                }
                break;
            default: break;
        }
    }
    void select_banks() {
        const int32_t base = kind == Kind::ram153 ? outer * 16 : 0;
        select_prg(links, 0x8000, 16, base + prg);
        select_prg(links, 0xC000, 16, kind == Kind::ram153 ? base + 15 : -1);
    }
};

}  // namespace NES
