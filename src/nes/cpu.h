#pragma once
#include <cstddef>
#include <cstdint>

#include "controller.h"
#include "mapper.h"
#include "state.h"

namespace NES {

class PPU;
class APU;
class ROM;

// Bytes of a state slot: registers, CPU memory, PPU memory, board block.
constexpr size_t STATE_SIZE = 5 + 8 + 65536 + 16384 + BOARD_BLOCK_SIZE;  // 82189
// Bytes of battery-backed cartridge RAM ($6000-$7FFF).
constexpr size_t BATTERY_SIZE = 8192;
// CPU cycles an OAM DMA halts the CPU when it starts on an even cycle.
constexpr int64_t OAM_DMA_CYCLES = 513;

// The console's 6502-family CPU (2A03, no decimal mode), stepped one whole
// instruction at a time with table-driven cycle counts.
class CPU {
public:
    // An operand location: a byte of `memory` (by its unfolded address) or
    // the accumulator `A`.
    using Location = uint8_t*;
    using ModeHandler = Location (CPU::*)(Location);
    using OpHandler = void (CPU::*)(Location);

    PPU* ppu = nullptr;
    APU* apu = nullptr;
    int32_t clock_speed = 1789773;
    uint8_t A = 0, X = 0, Y = 0;
    uint8_t controller_shift[2] = {0, 0};
    uint16_t PC = 0;
    uint8_t ins_size = 1;
    uint16_t nmi_vector = 0xFFFA, reset_vector = 0xFFFC, irq_vector = 0xFFFE;
    ModeHandler mode_table[256] = {};
    OpHandler op_table[256] = {};
    uint8_t memory[65536] = {};
    ROM* rom = nullptr;
    int64_t cycles = 0;
    bool nmi_sample = false;
    bool irq_pending = false;
    bool nmi_prev = false;
    bool strobe = false;
    bool debug = false;
    int32_t prg_bank = 0;
    Controller* controllers[2] = {nullptr, nullptr};
    uint8_t SP = 0xFF;
    uint8_t P = 0x24;
    const char* op_names[256] = {};
    uint8_t cycle_table[256] = {};
    uint8_t cross_cycle_table[256] = {};
    const char* mode_names[256] = {};
    // Set by a JAM opcode: the CPU stays on it, takes no interrupt and only
    // burns 2 cycles per step until reset.
    bool jammed = false;
    // NROM/CNROM with 16 KB of PRG-ROM: $C000-$FFFF answer with $8000-$BFFF.
    // Computed by loadRom so the bus never looks at the cartridge.
    bool fold_upper_prg = false;
    // Set by absx/absy/indy when indexing carries into the high byte.
    bool page_crossed = false;

    CPU();
    explicit CPU(bool debug);

    void reset();
    void clock();
    void start_nmi();
    void start_irq();

    bool get_flag(char letter) const;
    void set_flag(char letter, bool value);
    void stack_push(uint8_t value);
    uint8_t stack_pull();
    long get_addr(Location location) const;
    int emulated_clock_speed(long long elapsed_ns) const;

    // Controller ports 0 ($4016) and 1 ($4017); other ports are ignored.
    void set_controller(Controller* controller, uint8_t port);

    // Bus.
    void map_memory(Location& location) const;
    uint8_t read(Location location, bool notify_mapper);
    void write(Location location, uint8_t value);
    // Fold a mirrored address onto the byte that backs it.
    uint16_t fold(uint16_t address) const {
        switch (address >> 13) {
            case 0: return address & 0x07FF;
            case 1: return 0x2000 | (address & 7);
            case 6:
            case 7: return fold_upper_prg ? static_cast<uint16_t>(address - 0x4000) : address;
            default: return address;
        }
    }
    // Boards never react to reads, so notify_mapper changes nothing.
    uint8_t read_address(uint16_t address, bool notify_mapper) {
        (void)notify_mapper;
        address = fold(address);
        if (address >= 0x2000 && address < 0x4018) return read_register(address);
        return memory[address];
    }
    void write_address(uint16_t address, uint8_t value);
    // Little-endian word at `address` and `address + 1` (16-bit wrap).
    uint16_t read_word(uint16_t address) {
        const uint8_t lo = read_address(address, true);
        return static_cast<uint16_t>(lo | read_address(static_cast<uint16_t>(address + 1), true) << 8);
    }
    // Reads of $2000-$4017 (folded), with their side effects.
    uint8_t read_register(uint16_t address);
    uint8_t read_ppu_status();
    uint8_t read_ppu_data();
    uint8_t read_controller(int port);
    // Immediate effect of a write to $2000-$4017 (folded); may mask `value`.
    void write_register(uint16_t address, uint8_t& value);
    void oam_dma(uint8_t page);
    Components components();

    // Cartridge mounting: records `rom`, optionally reads the battery file
    // from config_dir, and copies the power-on PRG banks into `memory`.
    void loadRom(ROM& rom, bool load_ram);
    void read_battery_file(const char* path);

    // Trace text.
    void ins_str(char* buffer, uint8_t opcode) const;
    void ins_str_mem(char* buffer, Location instruction, Location operand);

    // State slot image (STATE_SIZE bytes, little-endian fields). load_state
    // expects an image that state_error() accepted.
    void save_state(uint8_t* out);
    void load_state(const uint8_t* in);
    // Why an image cannot be loaded, or nullptr when it can.
    static const char* state_error(const uint8_t* in, size_t size);
    // The fields of the state slot layout: registers, both memories, the board block.
    void fixed_state(StateIO& io);
    // Every other field the CPU needs to go on exactly: counters, interrupt
    // lines, controller ports.
    void state(StateIO& io);
    // Why the fields just loaded by state() cannot run, or nullptr.
    const char* state_error() const;
    void save_ram(uint8_t* out) const;                  // BATTERY_SIZE bytes of $6000-$7FFF
    void load_ram(const uint8_t* in, size_t size);      // fills only the first `size` bytes

    // Opcode tables.
    void define_opcodes();
    void define_timings();

    // Addressing modes.
    Location acc(Location l);
    Location imm(Location l);
    Location zpg(Location l);
    Location zpgx(Location l);
    Location zpgy(Location l);
    Location abs(Location l);
    Location absx(Location l);
    Location absy(Location l);
    Location ind(Location l);
    Location xind(Location l);
    Location indy(Location l);
    Location rel(Location l);

    // Official operations.
    void ADC(Location l); void AND(Location l); void ASL(Location l); void BCC(Location l);
    void BCS(Location l); void BEQ(Location l); void BIT(Location l); void BMI(Location l);
    void BNE(Location l); void BPL(Location l); void BRK(Location l); void BVC(Location l);
    void BVS(Location l); void CLC(Location l); void CLD(Location l); void CLI(Location l);
    void CLV(Location l); void CMP(Location l); void CPX(Location l); void CPY(Location l);
    void DEC(Location l); void DEX(Location l); void DEY(Location l); void EOR(Location l);
    void INC(Location l); void INX(Location l); void INY(Location l); void JMP(Location l);
    void JSR(Location l); void LDA(Location l); void LDX(Location l); void LDY(Location l);
    void LSR(Location l); void NOP(Location l); void ORA(Location l); void PHA(Location l);
    void PHP(Location l); void PLA(Location l); void PLP(Location l); void ROL(Location l);
    void ROR(Location l); void RTI(Location l); void RTS(Location l); void SBC(Location l);
    void SEC(Location l); void SED(Location l); void SEI(Location l); void STA(Location l);
    void STX(Location l); void STY(Location l); void TAX(Location l); void TAY(Location l);
    void TSX(Location l); void TXA(Location l); void TXS(Location l); void TYA(Location l);

    // Unofficial operations of the 2A03.
    void ALR(Location l); void ANC(Location l); void ARR(Location l); void AXS(Location l);
    void DCP(Location l); void ISC(Location l); void JAM(Location l); void LAS(Location l);
    void LAX(Location l); void LXA(Location l); void RLA(Location l); void RRA(Location l);
    void SAX(Location l); void SHA(Location l); void SHX(Location l); void SHY(Location l);
    void SLO(Location l); void SRE(Location l); void TAS(Location l); void XAA(Location l);

    // Shared pieces of the operations.
    void set_zn(uint8_t value) { P = static_cast<uint8_t>((P & 0x7D) | (value & 0x80) | (value == 0 ? 0x02 : 0)); }
    void add_with_carry(uint8_t value);
    void compare(uint8_t reg, uint8_t value);
    void branch(bool taken, Location target);
    uint8_t shift_left(Location l, bool carry_in);
    uint8_t shift_right(Location l, bool carry_in);
    void store_high_and(Location l, uint8_t index, uint8_t value);
    void print_trace(Location instruction, Location operand);
};

}  // namespace NES
