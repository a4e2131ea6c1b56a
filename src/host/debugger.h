#pragma once
// A console's debugger: address watches whose hits are handed to a function
// on the stepping thread, patches of what the CPU reads (cheats), and an
// instruction trace in the nestest-log form. It is no part of the machine's
// state: the console runs and saves exactly as without it, apart from what
// the patches change.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/watcher.h"
#include "disassembler.h"

namespace debugging {

// One watched access.
struct Hit {
    uint8_t kind = 0;  // NES::Watcher::EXEC, READ or WRITE
    uint16_t address = 0;
    uint8_t value = 0;
    uint16_t pc = 0;      // the instruction that made it
    int64_t cycle = 0;    // the CPU cycle of the access
    int64_t frame = 0;    // the PPU's frame count then
};

// Addresses first to last (inclusive) watched for the kinds in `kinds`
// (Watcher marks).
struct Range {
    uint8_t kinds = 0;
    uint16_t first = 0, last = 0;
};

// Replaces the byte at `address`: in reads of ROM ($8000-$FFFF) when the
// byte read equals `compare` (always when compare is negative), or written
// into RAM when set and after each step that ends a frame (only while the
// byte equals `compare`).
struct Patch {
    uint16_t address = 0;
    uint8_t value = 0;
    int compare = -1;
};

class Debugger : public NES::Watcher {
public:
    explicit Debugger(NES::CPU& cpu) : cpu(cpu) {}
    ~Debugger() override;

    // Called with the hits of each instruction that had any, on the thread
    // that steps, once the instruction has ended and the PPU and APU have
    // caught up: true stops the frame driver there. What it throws is kept
    // in `error` for runFrame's caller (and also stops).
    std::function<bool(const std::vector<Hit>&)> deliver;
    std::exception_ptr error;

    void set_watches(const std::vector<Range>& ranges);
    void set_patches(const std::vector<Patch>& rom, const std::vector<Patch>& ram);
    // Opens `path` (appending or anew) and writes a line per instruction;
    // throws std::system_error when it cannot be opened.
    void start_trace(const std::string& path, bool append);
    // Closes the trace file; throws std::system_error when its lines could
    // not all be written.
    void stop_trace();
    bool tracing() const { return trace_file != nullptr; }
    // Whether anything is set: the CPU takes the watched path only then.
    bool wanted() const { return !ranges.empty() || !rom_patches.empty() || !ram_patches.empty() || tracing(); }
    // Sets or unsets CPU::watcher as wanted() says.
    void attach();
    // Throws the error a delivery raised, once.
    void rethrow();

    // The byte the CPU reads at `address` without side effects: the stored
    // byte of its address map, with the ROM patches applied.
    uint8_t peek(uint16_t address) const;
    // P as the 6502 keeps it: bit 5 always set, no B flag (bit 4), which
    // only the copies pushed on the stack carry.
    static uint8_t status(const NES::CPU& of) { return static_cast<uint8_t>((of.P | 0x20) & ~0x10); }
    disassembler::Peek peeker() const {
        return [this](uint16_t address) { return peek(address); };
    }

    // NES::Watcher
    void instruction(const NES::CPU& cpu) override;
    void hit(uint8_t kind, uint16_t address, uint8_t value, uint16_t pc, int64_t cycle) override;
    uint8_t patch(uint16_t address, uint8_t value) const override;
    bool stepped(NES::CPU& cpu) override;

private:
    NES::CPU& cpu;
    std::vector<Range> ranges;
    std::vector<Patch> rom_patches, ram_patches;
    std::vector<Hit> hits;
    FILE* trace_file = nullptr;
    // The PPU's frame count when the RAM patches were last written.
    int64_t patched_frame = -1;
    void mark();
    void write_ram_patches();
};

}  // namespace debugging
