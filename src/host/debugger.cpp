// A console's watches, cheats and instruction trace (see debugger.h).
#include "debugger.h"

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "ppu.h"

namespace debugging {

Debugger::~Debugger() {
    if (cpu.watcher == this) cpu.watcher = nullptr;
    if (trace_file != nullptr) std::fclose(trace_file);
}

void Debugger::mark() {
    for (uint8_t& m : marks) m = 0;
    for (const Range& r : ranges)
        for (unsigned a = r.first; a <= r.last; ++a) marks[a] |= r.kinds;
    for (const Patch& p : rom_patches) marks[p.address] |= CHEAT;
    every_instruction = tracing();
}

void Debugger::attach() {
    mark();
    cpu.watcher = wanted() ? this : nullptr;
}

void Debugger::set_watches(const std::vector<Range>& next) {
    ranges = next;
    attach();
}

void Debugger::set_patches(const std::vector<Patch>& rom, const std::vector<Patch>& ram) {
    rom_patches = rom;
    ram_patches = ram;
    attach();
    write_ram_patches();
}

void Debugger::start_trace(const std::string& path, bool append) {
    // Opening a FIFO for writing waits for a reader: refused, so that it cannot hang the caller.
    std::error_code error;
    const std::filesystem::file_type type = std::filesystem::status(path, error).type();
    if (type == std::filesystem::file_type::fifo || type == std::filesystem::file_type::socket)
        throw std::system_error(EINVAL, std::generic_category(), "trace: " + path + " is a FIFO or socket");
    FILE* file = std::fopen(path.c_str(), append ? "ab" : "wb");
    if (file == nullptr) throw std::system_error(errno, std::generic_category(), "trace: cannot open " + path);
    stop_trace();
    trace_file = file;
    std::setvbuf(trace_file, nullptr, _IOFBF, 1 << 20);
    attach();
}

void Debugger::stop_trace() {
    if (trace_file == nullptr) return;
    FILE* file = trace_file;
    trace_file = nullptr;
    attach();
    const bool failed = std::ferror(file) != 0;
    const int closed = std::fclose(file);
    if (failed || closed != 0)
        throw std::system_error(errno ? errno : EIO, std::generic_category(), "trace: the file could not be written");
}

void Debugger::rethrow() {
    if (!error) return;
    std::exception_ptr e = std::move(error);
    error = nullptr;
    std::rethrow_exception(e);
}

uint8_t Debugger::peek(uint16_t address) const {
    const uint8_t value = cpu.memory[cpu.fold(address)];
    return address >= 0x8000 && (marks[address] & CHEAT) ? patch(address, value) : value;
}

// A trace begun inside a frame the frame driver defers (from a watch's
// function) starts with the next frame, which is stepped instruction by
// instruction: only then does the PPU stand where each line says.
void Debugger::instruction(const NES::CPU& c) {
    if (trace_file == nullptr || c.timeline.deferred) return;
    const disassembler::Registers r{c.A, c.X, c.Y, status(c), c.SP};
    const disassembler::Peek look = peeker();
    const std::string text =
        disassembler::trace_line(disassembler::decode(c.PC, look), r, look, c.ppu->scanline, c.ppu->dot, c.cycles);
    std::fputs(text.c_str(), trace_file);
    std::fputc('\n', trace_file);
}

void Debugger::hit(uint8_t kind, uint16_t address, uint8_t value, uint16_t pc, int64_t cycle) {
    if (!deliver) return;
    hits.push_back(Hit{kind, address, value, pc, cycle, cpu.ppu->frames});
    hits_waiting = true;
}

uint8_t Debugger::patch(uint16_t address, uint8_t value) const {
    for (const Patch& p : rom_patches)
        if (p.address == address && (p.compare < 0 || p.compare == value)) return p.value;
    return value;
}

bool Debugger::stepped(NES::CPU& c) {
    if (c.ppu->frames != patched_frame) {
        write_ram_patches();
        if (trace_file != nullptr) std::fflush(trace_file);  // a frame's lines for whoever reads the file
    }
    if (hits.empty()) return false;
    std::vector<Hit> taken;
    taken.swap(hits);
    hits_waiting = false;
    try {
        return deliver && deliver(taken);
    } catch (...) {
        error = std::current_exception();
        return true;
    }
}

void Debugger::write_ram_patches() {
    NES::CPU& c = cpu;
    patched_frame = c.ppu->frames;
    for (const Patch& p : ram_patches) {
        const uint16_t at = c.fold(p.address);
        if (p.compare >= 0 && c.memory[at] != p.compare) continue;
        if (p.address < 0x2000)
            c.memory[at] = p.value;
        else
            c.write_address(p.address, p.value);
    }
}

}  // namespace debugging
