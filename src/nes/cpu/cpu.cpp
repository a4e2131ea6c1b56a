// The CPU's core: construction and reset, interrupts, flags and stack, the
// bus with its I/O registers, sprite and DMC DMA, cartridge mounting and
// controller ports. The instructions are in instructions.cpp.
#include "cpu/cpu.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "apu.h"
#include "files.h"
#include "glob_const.h"
#include "ppu.h"
#include "rom.h"
#include "timeline_entries.h"

namespace NES {

namespace {

constexpr uint8_t FLAG_I = 0x04;
constexpr uint8_t FLAG_B = 0x10;
constexpr uint8_t FLAG_5 = 0x20;

// Bit of P for a flag letter, 0 for letters that name no flag.
uint8_t flag_bit(char letter) {
    switch (letter) {
        case 'N': return 0x80;
        case 'V': return 0x40;
        case 'B': return 0x10;
        case 'D': return 0x08;
        case 'I': return 0x04;
        case 'Z': return 0x02;
        case 'C': return 0x01;
        default: return 0;
    }
}

}  // namespace

CPU::CPU() {
    timeline.cpu = this;
    define_opcodes();
    define_timings();
}

CPU::CPU(bool debug) : debug(debug) {
    timeline.cpu = this;
    define_opcodes();
    define_timings();
}

void CPU::reset() {
    const uint16_t vector = fold(reset_vector);
    startup_print("Before: %04x\n", reset_vector);
    startup_print("reset loc: %p, memory loc: %p\n", static_cast<void*>(memory + vector), static_cast<void*>(memory));
    startup_print("After: %04x\n", vector);
    startup_print("%02x %02x\n", memory[vector], memory[fold(static_cast<uint16_t>(vector + 1))]);
    PC = read_word(reset_vector);
    jammed = false;
}

namespace {

// The interrupt sequence, here and not as a member so that the entries
// below take it in without a call (a member of the module could be
// replaced from outside it, for all the compiler knows).
// PC and P go to the stack (P with B clear and bit 5 set, where BRK and PHP
// push B set), I is set and PC comes from the vector. The sequence writes
// in the cycles BRK writes in. The stack pointer is kept in a local: a byte
// stored into memory could be any field, for all the compiler knows.
NES_INLINE void interrupt_sequence(CPU& cpu, uint16_t vector) {
    cpu.opcode = 0x00;
    uint8_t sp = cpu.SP;
    const uint16_t pc = cpu.PC;
    CPU::stack_push(cpu.memory, sp, static_cast<uint8_t>(pc >> 8));
    CPU::stack_push(cpu.memory, sp, static_cast<uint8_t>(pc));
    CPU::stack_push(cpu.memory, sp, static_cast<uint8_t>((cpu.P & ~FLAG_B) | FLAG_5));
    cpu.SP = sp;
    cpu.P |= FLAG_I;
    cpu.cycles += INTERRUPT_CYCLES;
    cpu.PC = cpu.read_word(vector);
    cpu.irq_poll = -1;  // the handler's first instruction runs before any other interrupt
}

// CPU::nmi_takes_over, for the same reason.
NES_INLINE bool nmi_edge_taken(CPU& cpu, int64_t start, int64_t by) {
    if (cpu.ppu == nullptr) return false;
    cpu.timeline.access_cycle = start + by;
    cpu.timeline.before_nmi_sample();
    if (cpu.nmi_edge > cpu.timeline.access_cycle) return false;
    cpu.nmi_edge = NO_NMI_EDGE;
    return true;
}

}  // namespace

void CPU::start_nmi() {
    nmi_due = false;
    nmi_edge = NO_NMI_EDGE;
    interrupt_sequence(*this, nmi_vector);
}

void CPU::start_irq() {
    // Some boards' requests end when the CPU takes the IRQ.
    const Mapper* board = rom != nullptr ? rom->mapper.get() : nullptr;
    if (board != nullptr && board->irq_ends_when_taken) acknowledge_irq(IRQ_BOARD);
    interrupt_sequence(*this, nmi_edge_taken(*this, cycles, IRQ_NMI_HIJACK_CYCLE) ? nmi_vector : irq_vector);
}

void CPU::nmi_rose(int64_t dot) {
    if (nmi_edge != NO_NMI_EDGE) return;
    // The first cycle c with nmi_sample_dot(c) >= dot.
    nmi_edge = cycles_reaching(dot - NMI_SAMPLE_DOT);
    if (nmi_edge < irq_watch) irq_watch = nmi_edge;
}

void CPU::nmi_fell(int64_t dot) {
    if (nmi_edge != NO_NMI_EDGE && nmi_sample_dot(nmi_edge) >= dot) nmi_edge = NO_NMI_EDGE;
}

bool CPU::nmi_takes_over(int64_t start, int64_t by) { return nmi_edge_taken(*this, start, by); }

void CPU::press_reset() {
    nmi_edge = NO_NMI_EDGE;
    SP = static_cast<uint8_t>(SP - 3);
    P |= FLAG_I;
    PC = read_word(reset_vector);
    jammed = false;
    cycles += INTERRUPT_CYCLES;
    // The sequence takes the place of an interrupt that was due; the first
    // instruction runs before any other.
    nmi_due = false;
    irq_poll = -1;
    irq_unmasked_poll = -1;
}

bool CPU::get_flag(char letter) const { return (P & flag_bit(letter)) != 0; }

void CPU::set_flag(char letter, bool value) {
    const uint8_t bit = flag_bit(letter);
    P = static_cast<uint8_t>(value ? (P | bit) : (P & ~bit));
}

long CPU::get_addr(Location location) const { return location - memory; }

int CPU::emulated_clock_speed(long long elapsed_ns) const {
    if (elapsed_ns == 0 || cycles == 0) return 0;
    const double speed = static_cast<double>(cycles) * 1e9 / static_cast<double>(elapsed_ns);
    // Clamped so that absurd inputs cannot overflow the conversion.
    return static_cast<int>(std::clamp(speed, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

void CPU::set_controller(Controller* controller, uint8_t port) {
    if (port < 2) controllers.plugged[port] = controller;
}

// ---------------------------------------------------------------- bus

void CPU::map_memory(Location& location) const {
    if (location == &A) return;
    const uint16_t address = static_cast<uint16_t>(get_addr(location));
    location += fold(address) - address;
}

uint8_t CPU::read(Location location, bool notify_mapper) {
    if (location == &A) return A;
    return read_address(static_cast<uint16_t>(get_addr(location)), notify_mapper);
}

void CPU::write(Location location, uint8_t value) {
    if (location == &A) {
        A = value;
        return;
    }
    write_address(static_cast<uint16_t>(get_addr(location)), value);
}

void CPU::write_bus(uint16_t address, uint8_t value) {
    // A DMC DMA that halted the CPU in a read cycle before this write delays it.
    int64_t& access_cycle = timeline.access_cycle;
    if (dmc_dma_at <= access_cycle && apu != nullptr) {
        const int64_t request = dmc_dma_at;
        if (dmc_halt_cycle(request) < access_cycle) {
            const int64_t back = cycles - access_cycle;
            apu->run_to(access_cycle + 1);
            timeline.after_apu_access();
            access_cycle = cycles - back;
            dmc_poll_moves();
        }
    }
    data_bus = value;
    address = fold(address);
    if (debug) printf("%04x=>%02x\n", address, value);
    if (address >= 0x2000 && address < 0x4018) write_register(address, value);
    Mapper* board = rom != nullptr ? rom->mapper.get() : nullptr;
    // A board register: banks (the DMC reads them), mirroring, IRQ counter.
    if (address >= (board != nullptr ? board->banks_from : 0x8000) &&
        !(address >= 0x6000 && address < 0x8000 && board->plain_ram_writes)) {
        if (board != nullptr)
            timeline.before_board_write(*board, address);
        else
            timeline.before_access(Reach::board_write);
    }
    if (board != nullptr && address >= board->watched_from) board->map_write(address, value);
    if (address < 0x8000 && address != 0x2002) {
        if (address < 0x6000 || cartridge_ram_span == 0x2000)
            memory[address] = value;
        else
            store_cartridge_ram(address, value);
        // Below $4400 the folded address is in a slot compact states never trust.
        if (address >= 0x4400 && rom != nullptr) rom->cpu_stored(address);
    }
}

void CPU::store_cartridge_ram(uint16_t address, uint8_t value) {
    if (cartridge_ram_span == 0) return;
    for (uint32_t at = 0x6000 + (address - 0x6000u) % cartridge_ram_span; at < 0x8000; at += cartridge_ram_span) {
        memory[at] = value;
        if (rom != nullptr) rom->cpu_stored(uint16_t(at));
    }
}

uint8_t CPU::read_board(uint16_t address) {
    Mapper* board = rom != nullptr ? rom->mapper.get() : nullptr;
    if (address >= 0x6000) return board != nullptr ? board->read_ram(address, memory[address]) : memory[address];
    if (board == nullptr || address < board->reads_from) return data_bus;  // nothing answers: open bus
    // The board's registers follow the PPU (lines, frame) and its counters.
    timeline.before_access(Reach::ppu);
    return board->read_register(address, memory[address]);
}

Components CPU::components() { return Components{this, ppu, apu}; }

uint8_t CPU::read_io(uint16_t address, int64_t at, uint8_t instruction, int back) {
    cycles = at;
    // The registers read nothing of the CPU's registers but the clock,
    // which a DMC fetch in the APU's catch-up moves on (a stall that
    // depends on the instruction).
    opcode = instruction;
    // The registers that programs poll in loops, kept short while no DMC
    // DMA halts the read: $2002, mostly answered ahead of the PPU (which
    // drives all of its bits), the controller ports, which depend on nothing
    // that moves with the clock, and $4015 when it can be answered with the
    // APU behind.
    // (Each in a function of its own, so that this one needs no registers
    // saved on the way to them.)
    if (at - back < dmc_dma_at) {
        if (address == 0x2002 && ppu != nullptr) return read_status_io(at - back);
        data_bus = static_cast<uint8_t>(address >> 8);  // the byte before (see read_io_other)
        if ((address & 0xFFFE) == 0x4016) return data_bus = read_controller(address & 1);
        if (address == 0x4015) return read_sound_status_io(address, at, back);
    }
    return read_io_other(address, at, back);
}

uint8_t CPU::read_status_io(int64_t access) {
    timeline.access_cycle = access;
    if (timeline.read_status_ahead(*ppu, data_bus)) return data_bus;
    timeline.before_access(Reach::ppu);
    return data_bus = ppu->read_register(0x2002);
}

uint8_t CPU::read_sound_status_io(uint16_t address, int64_t at, int back) {
    if (sound_status_ahead(data_bus)) return data_bus;
    return read_io_other(address, at, back);
}

uint8_t CPU::read_io_other(uint16_t address, int64_t at, int back) {
    // The byte before on the data bus: the address's high byte, which every
    // addressing mode that reaches $4000-$5FFF fetched last (the PPU drives
    // all of its own registers' bits).
    data_bus = static_cast<uint8_t>(address >> 8);
    if (at - back >= dmc_dma_at) {
        data_bus = read_in_dmc_dma(address, back);
    } else if (address < 0x2008) {
        timeline.access_cycle = at - back;
        data_bus = read_ppu(address);
    } else {
        timeline.access_cycle = at - back;
        data_bus = read_register(address);
    }
    // A DMC DMA halted the CPU on the way. Before the core charged the
    // instruction's cycles (the opcode and operand fetches, `back` <= 0)
    // the charge, and so the poll, comes after the stall anyway.
    if (cycles != at && back > 0) dmc_poll_moves();
    return data_bus;
}

uint8_t CPU::read_in_dmc_dma(uint16_t address, int back) {
    const int64_t access = cycles - back;
    apu->run_to(access + 1);  // the fetch: dmc_dma() halts the CPU
    timeline.after_apu_access();
    const bool controller = (address & 0xFFFE) == 0x4016;
    if (dmc_halt == access) {
        // The halt, dummy and alignment cycles read the register too; a
        // controller port sees those contiguous reads as one.
        if (controller) {
            read_controller(address & 1);
        } else {
            for (int64_t i = 0; i + 1 < dmc_stall; ++i) {
                timeline.access_cycle = access + i;
                read_register(address);
            }
        }
    }
    if (controller) return read_controller(address & 1);
    timeline.access_cycle = cycles - back;
    return read_register(address);
}

int64_t CPU::dmc_halt_cycle(int64_t request) const {
    const int64_t end = instruction_end();
    int64_t halt = request;
    while (halt < end && write_cycle(halt)) ++halt;
    return halt;
}

void CPU::dmc_dma(int64_t request) {
    const int64_t halt = dmc_halt_cycle(request);
    const int64_t get = (halt + 2) | 1;  // the first get cycle after the dummy cycle
    int64_t stall;
    if (halt >= oam_dma_start && halt <= oam_dma_end) {
        // The sprite DMA's get waits for the next get cycle; a fetch after
        // its last put holds the CPU on until the fetch is done.
        stall = get < oam_dma_end ? 2 : get - oam_dma_end;
        oam_dma_end += stall;
    } else {
        stall = get - halt + 1;
    }
    cycles += stall;
    if (halt <= irq_poll) irq_poll += stall;
    dmc_halt = halt;
    dmc_stall = stall;
}

// Under the frame driver, when the APU's catch-up through this instruction
// would neither step the frame sequencer nor do DMC work that changes the
// status, and the read clears no frame interrupt (which moves the APU's
// next event), the APU stays behind.
NES_INLINE bool CPU::sound_status_ahead(uint8_t& value) {
    if (apu == nullptr || !timeline.deferred || (irq_sources & IRQ_FRAME) || !apu->status_steady_before(cycles))
        return false;
    value = static_cast<uint8_t>(apu->read_status() | (value & 0x20));  // bit 5 is not driven
    return true;
}

NES_INLINE uint8_t CPU::read_ppu(uint16_t address) {
    if (ppu == nullptr) {
        // No PPU: the status byte still loses its vertical-blank flag.
        const uint8_t value = memory[address];
        if (address == 0x2002) memory[address] = value & 0x7F;
        return value;
    }
    // Under the frame driver a $2002 read whose answer the PPU's work up
    // to its dot cannot change leaves the PPU behind.
    uint8_t status = 0;
    if (address == 0x2002 && timeline.read_status_ahead(*ppu, status)) return status;
    timeline.before_access(Reach::ppu);
    return ppu->read_register(address);
}

uint8_t CPU::read_register(uint16_t address) {
    if (address >= 0x4018) return read_board(address);
    if (address < 0x2008) return read_ppu(address);
    switch (address) {
        case 0x4015: {
            if (apu == nullptr) return 0;
            uint8_t value = data_bus;
            if (sound_status_ahead(value)) return value;
            timeline.before_access(Reach::apu);
            const uint8_t status = apu->read_status();
            timeline.after_apu_access();
            return static_cast<uint8_t>(status | (data_bus & 0x20));  // bit 5 is not driven
        }
        case 0x4016: return read_controller(0);
        case 0x4017: return read_controller(1);
        default: return data_bus;  // the write-only APU registers: open bus
    }
}

void CPU::write_register(uint16_t address, uint8_t& value) {
    if (address < 0x2008 || address == 0x4014) timeline.before_ppu_write(address, value);
    if (address >= 0x4000) {
        switch (address) {
            case 0x4014: oam_dma(value); break;
            case 0x4016: controllers.write(value); break;
            default:
                if (apu != nullptr) {
                    timeline.before_access(Reach::apu);
                    apu->write_register(address, value);
                    timeline.after_apu_access();
                }
                break;
        }
        return;
    }
    if (ppu != nullptr) ppu->write_register(address, value);
}

void CPU::oam_dma(uint8_t page) {
    // The CPU halts while the 256 bytes are copied: 513 cycles, one more when
    // the copy starts on an odd cycle. `cycles` already counts the writing
    // instruction, so it is the number of the copy's first cycle.
    oam_dma_start = cycles;
    cycles += OAM_DMA_CYCLES + (cycles & 1);
    oam_dma_end = cycles - 1;
    if (ppu == nullptr) return;
    for (int i = 0; i < 256; ++i) {
        uint8_t value = read_address(static_cast<uint16_t>(page << 8 | i), true);
        const uint8_t index = static_cast<uint8_t>(ppu->oam_addr + i);
        if ((index & 3) == 2) value &= 0xE3;
        ppu->oam[index] = value;
    }
    ppu->forget_status_plan();  // the copy changed OAM (after the reads, which may look ahead at $2002)
    if (debug) {
        printf("New OAM: [");
        for (int i = 0; i < 256; ++i) printf("%02x,", ppu->oam[i]);
        printf("]\n");
    }
}

// ---------------------------------------------------------------- mounting

// Fills $6000-$7FFF from the battery file. Only a regular file is read (a
// FIFO there cannot block the console), and one that cannot be read is
// skipped: the cartridge RAM then keeps its content.
void CPU::read_battery_file(const char* path) {
    const int fd = open_file(path, OpenFor::reading);
    if (fd < 0) return;
    FileType type;
    int64_t size;
    if (file_type_and_size(fd, type, size) && type == FileType::regular) {
        const size_t ram = battery_size();
        std::vector<uint8_t> buffer(ram + Mapper::MAX_BATTERY_EXTRA);
        size_t got = 0;
        while (got < buffer.size()) {
            const int64_t n = read_some(fd, buffer.data() + got, buffer.size() - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        Mapper* board = rom != nullptr ? rom->mapper.get() : nullptr;
        if (board == nullptr) {
            load_ram(buffer.data(), got);
        } else {
            board->load_nvram(*this, buffer.data(), std::min(got, ram));
            if (got > ram) board->load_battery_extra(buffer.data() + ram, got - ram);
        }
    }
    close_file(fd);
}

void CPU::loadRom(ROM& cartridge, bool load_ram) {
    mount_cartridge(cartridge, load_ram ? config_dir + sep + "ram" : std::string());
}

void CPU::mount_cartridge(ROM& cartridge, const std::string& battery_file) {
    rom = &cartridge;
    cartridge.cpu_memory = memory;
    if (apu != nullptr) apu->set_expansion(nullptr);  // a board with a sound chip sets it when it mounts
    set_upper_fold(false);
    const int32_t ram = cartridge.prg_ram_total();
    cartridge_ram_span = uint16_t(ram >= 0x2000 ? 0x2000 : ram);
    if (ram == 0)
        for (uint32_t at = 0x6000; at < 0x8000; ++at) memory[at] = uint8_t(at >> 8);
    cartridge.touch(memory + 0x6000, 0x2000);

    if (cartridge.battery && !battery_file.empty() && ram > 0) {
        startup_print("load RAM file: %s\n", battery_file.c_str());
        const bool exists = std::filesystem::exists(file_path(battery_file));
        startup_print("RAM file exists: %i\n", exists ? 1 : 0);
        if (exists) read_battery_file(battery_file.c_str());
    }
    if (cartridge.mapper) {
        cartridge.mapper->connect(components());
        cartridge.mapper->mount_prg();
    }
    follow_board_ram_reads();
}

void CPU::follow_board_ram_reads() {
    const Mapper* board = rom != nullptr ? rom->mapper.get() : nullptr;
    // $4018-$5FFF is open bus unless the board answers there; $6000-$7FFF
    // come to the board while it answers them itself.
    plain_from = board != nullptr && board->reads_ram() ? 0x8000 : 0x6000;
}

}  // namespace NES
