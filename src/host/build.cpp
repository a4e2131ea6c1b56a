// The one console builder (see build.h).
#include "build.h"

#include <utility>

void build_machine(Machine& machine, std::unique_ptr<NES::ROM> rom, const std::string& battery_file) {
    machine.rom = std::move(rom);
    machine.cpu = std::make_unique<NES::CPU>(false);
    machine.apu = std::make_unique<NES::APU>();
    machine.apu->setCPU(machine.cpu.get());
    machine.apu->sample_rate = 44100;
    machine.cpu->apu = machine.apu.get();
    machine.cpu->mount_cartridge(*machine.rom, battery_file);
    machine.cpu->reset();
    machine.ppu = std::make_unique<NES::PPU>(machine.cpu.get());
}
