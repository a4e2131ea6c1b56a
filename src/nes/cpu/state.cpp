// The CPU's share of state images (the slot layout's registers and
// memories, the exact state's counters and interrupt lines) and of the
// battery file.
#include <algorithm>
#include <cstring>
#include <vector>

#include "cpu/cpu.h"
#include "ppu.h"
#include "rom.h"

namespace NES {

namespace {

constexpr uint8_t FLAG_I = 0x04;

constexpr size_t CPU_MEMORY_OFFSET = 13;
constexpr size_t PPU_MEMORY_OFFSET = CPU_MEMORY_OFFSET + 65536;
constexpr size_t BOARD_BLOCK_OFFSET = PPU_MEMORY_OFFSET + 16384;
static_assert(BOARD_BLOCK_OFFSET + BOARD_BLOCK_SIZE == STATE_SIZE, "state layout");

// The slot layout's registers, first in the image: PC is a signed 64-bit field.
void register_fields(StateIO& io, uint8_t& P, uint8_t& A, uint8_t& X, uint8_t& Y, uint8_t& SP, int64_t& pc) {
    io(P);
    io(A);
    io(X);
    io(Y);
    io(SP);
    io(pc);
}

}  // namespace

void CPU::fixed_state(StateIO& io) {
    int64_t pc = PC;  // state_error() checked its range
    register_fields(io, P, A, X, Y, SP, pc);
    PC = static_cast<uint16_t>(pc);
    io.bytes(memory, sizeof memory);
    if (ppu != nullptr) {
        io.bytes(ppu->memory, sizeof ppu->memory);
    } else {
        uint8_t none[sizeof ppu->memory] = {};
        io.bytes(none, sizeof none);
    }
    if (io.loading && ppu != nullptr && rom != nullptr && !io.overrun()) rom->patterns_loaded(ppu->memory);
    uint8_t block[BOARD_BLOCK_SIZE] = {};
    Mapper* board = rom != nullptr ? rom->mapper.get() : nullptr;
    if (board != nullptr && !io.loading) board->serialize(block);
    io.bytes(block, sizeof block);
    if (board != nullptr && io.loading) board->deserialize(block);
    if (io.loading) follow_board_ram_reads();
}

void CPU::state(StateIO& io) {
    io(cycles);
    io(nmi_sample);
    io(irq_sources);  // version 2: one IRQ flag
    io(nmi_prev);
    controllers.state(io);
    io(jammed);
    if (io.version < 3) {
        int32_t prg_bank = 0;  // version 2: UxROM's bank, which the board block holds too
        io(prg_bank);
    }
    if (io.version >= 3) {
        io(irq_rise);
        io(irq_poll);
        io(nmi_due);
        io(irq_unmasked_poll);
    } else if (io.loading) {
        // Version 2 took an interrupt at the end of the instruction that saw
        // it, so none was ever due between steps, and had one IRQ flag,
        // cleared by taking the IRQ: it becomes the request of the board
        // if it can raise one, else the DMC's. A raised IRQ is taken after
        // the next instruction, as version 2 took it.
        if (irq_sources != 0) {
            const bool board_irq = rom != nullptr && rom->mapper && rom->mapper->clocked;
            irq_sources = board_irq ? IRQ_BOARD : IRQ_DMC;
        }
        irq_rise = irq_sources != 0 ? cycles : NO_IRQ_RISE;
        // In range whatever P is: a load's trial walk reads these fields
        // before the slot layout's P. A clock out of range is refused by
        // state_error() and takes part in no arithmetic.
        irq_poll = (P & FLAG_I) || !clock_in_range(cycles) ? -1 : std::max<int64_t>(cycles - 2, -1);
        nmi_due = false;
        irq_unmasked_poll = -1;
    }
    if (io.version >= 4) {
        io(nmi_edge);
    } else if (io.loading) {
        // Earlier versions saw the NMI line one instruction late: a due NMI
        // becomes an edge the next step takes; a line sampled but not yet
        // acted on is dropped (those versions did not keep whether NMIs
        // were enabled), so such a state may miss that frame's NMI.
        nmi_edge = NO_NMI_EDGE;
        if (nmi_due) {
            nmi_due = false;
            irq_poll = clock_in_range(cycles) ? std::max<int64_t>(cycles - 2, -1) : -1;
            nmi_edge = -1;
        }
    }
    if (io.loading) {
        irq_watch = interrupt_watch();
        timeline.catch_up_instruction = -1;
        oam_dma_start = -2;
        oam_dma_end = -3;
    }
}

const char* CPU::state_error() const {
    if (!clock_in_range(cycles))
        return "the CPU cycle count is outside 0 to 2^46 - 2^40, the end of the console's clock (about 447 days of "
               "emulated time), where it can no longer run";
    if (irq_sources & ~IRQ_ALL_SOURCES) return "the CPU's IRQ line has an unknown source";
    const bool rise_in_clock = irq_sources != 0 ? irq_rise >= 0 && irq_rise <= cycles : irq_rise == NO_IRQ_RISE;
    const bool poll_in_clock = !nmi_due && irq_poll >= -1 && irq_poll <= cycles;
    const bool edge_in_clock = nmi_edge == NO_NMI_EDGE || (nmi_edge >= -1 && nmi_edge <= cycles + 2);
    if (!rise_in_clock || !poll_in_clock || !edge_in_clock || irq_unmasked_poll < -1 || irq_unmasked_poll > cycles)
        return "the CPU's interrupt poll lies outside its clock";
    return nullptr;
}

void CPU::save_state(uint8_t* out) {
    std::vector<uint8_t> image;
    image.reserve(STATE_SIZE);
    StateIO io(image);
    fixed_state(io);
    std::memcpy(out, image.data(), STATE_SIZE);
}

const char* CPU::state_error(const uint8_t* in, size_t size) {
    if (in == nullptr || size < STATE_SIZE) return "state image is shorter than 82189 bytes";
    return registers_error(in, size);
}

const char* CPU::registers_error(const uint8_t* in, size_t size) {
    StateIO io(in, size, StateIO::Bulk::absent);
    uint8_t P = 0, A = 0, X = 0, Y = 0, SP = 0;
    int64_t pc = 0;
    register_fields(io, P, A, X, Y, SP, pc);
    if (io.overrun()) return "state image is shorter than its registers";
    if (pc < 0 || pc > 0xFFFF) return "state image PC is outside 0-65535";
    return nullptr;
}

void CPU::load_registers(const uint8_t* in) {
    StateIO io(in, REGISTERS_SIZE, StateIO::Bulk::absent);
    fixed_state(io);
    jammed = false;
    irq_watch = interrupt_watch();
}

void CPU::load_state(const uint8_t* in) {
    StateIO io(in, STATE_SIZE);
    fixed_state(io);
    jammed = false;
    irq_watch = interrupt_watch();  // P may have changed
}

size_t CPU::battery_size() const {
    if (rom == nullptr) return BATTERY_SIZE;
    // iNES images: 8 KB, or less when the board keeps less (a serial EEPROM).
    if (!rom->nes2) return rom->mapper ? std::min(BATTERY_SIZE, rom->mapper->nvram_capacity()) : BATTERY_SIZE;
    const size_t most = rom->mapper ? rom->mapper->nvram_capacity() : BATTERY_SIZE;
    return std::min<size_t>(size_t(rom->prg_nvram_size), most);
}

void CPU::save_ram(uint8_t* out) const {
    const Mapper* board = rom != nullptr ? rom->mapper.get() : nullptr;
    if (board != nullptr)
        board->save_nvram(*this, out, battery_size());
    else
        std::memcpy(out, memory + 0x6000, battery_size());
}

size_t CPU::save_battery_extra(uint8_t* out) const {
    const Mapper* board = rom != nullptr ? rom->mapper.get() : nullptr;
    return board != nullptr ? board->battery_extra(out) : 0;
}

void CPU::load_ram(const uint8_t* in, size_t size) {
    if (in == nullptr) return;
    size = std::min(size, BATTERY_SIZE);
    for (size_t at = 0; at < size; ++at) store_cartridge_ram(uint16_t(0x6000 + at), in[at]);
}

}  // namespace NES
