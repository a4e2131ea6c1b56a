#pragma once
// Putting a console's machine together around a cartridge: the one way every
// console is built (NESUnit, and the C++ tests' TestMachine).
#include <memory>
#include <string>

#include "apu.h"
#include "cpu/cpu.h"
#include "ppu.h"
#include "rom.h"

// The parts of one console.
struct Machine {
    std::unique_ptr<NES::ROM> rom;
    std::unique_ptr<NES::CPU> cpu;
    std::unique_ptr<NES::APU> apu;
    std::unique_ptr<NES::PPU> ppu;
};

// Builds `machine`'s parts around `rom` and wires them as the console is
// wired: the CPU and the APU (sampling at 44100 Hz), the cartridge mounted
// (its battery RAM filled from `battery_file` when the cartridge has a
// battery and the path is not empty), the CPU's power-on reset, then the PPU.
void build_machine(Machine& machine, std::unique_ptr<NES::ROM> rom, const std::string& battery_file);
