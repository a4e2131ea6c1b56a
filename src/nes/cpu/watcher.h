// What a debugger sees of the CPU: the accesses of the addresses it marks,
// the start of each instruction, the end of each step with hits and of each
// frame. The CPU looks at it only while CPU::watcher is set, and then steps
// through its watched instruction path; without one the step is the plain
// one.
#pragma once
#include <cstdint>

namespace NES {

class CPU;

class Watcher {
public:
    // The marks of an address: which accesses the watcher wants to hear of.
    enum Mark : uint8_t {
        EXEC = 0x01,   // an opcode fetched from it
        READ = 0x02,   // a read by an instruction (not its own opcode and operand bytes)
        WRITE = 0x04,  // a write
        CHEAT = 0x08,  // reads may be replaced (patch)
    };
    uint8_t marks[65536] = {};
    // Whether instruction() wants to hear of every instruction: the frame
    // driver then steps one instruction at a time.
    bool every_instruction = false;
    // Set by hit() when it keeps a hit for stepped(): the CPU ends its run
    // after the instruction, so that the frame driver can call stepped().
    bool hits_waiting = false;

    virtual ~Watcher() = default;
    // The instruction at cpu.PC is about to run (the CPU's fields are stored,
    // the PPU caught up with cpu.cycles).
    virtual void instruction(const CPU& cpu) = 0;
    // A marked access: `kind` one Mark, `pc` the instruction's address, `cycle` its CPU cycle.
    virtual void hit(uint8_t kind, uint16_t address, uint8_t value, uint16_t pc, int64_t cycle) = 0;
    // The byte a read of a CHEAT address gives instead of `value`.
    virtual uint8_t patch(uint16_t address, uint8_t value) const = 0;
    // A step is done and the PPU and APU have caught up with it: true asks
    // the frame driver to stop here. The watcher may unset CPU::watcher.
    virtual bool stepped(CPU& cpu) = 0;
};

}  // namespace NES
