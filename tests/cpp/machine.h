#pragma once
// A whole console wired the way the console unit wires it, without the host
// (no save folder, no battery file), for tests that run real programs.
#include <cstdint>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "apu.h"
#include "cpu/cpu.h"
#include "ppu.h"
#include "rom.h"
#include "scheduler.h"

struct TestMachine {
    std::unique_ptr<NES::ROM> rom;
    std::unique_ptr<NES::CPU> cpu;
    std::unique_ptr<NES::APU> apu;
    std::unique_ptr<NES::PPU> ppu;

    explicit TestMachine(std::unique_ptr<NES::ROM> image) : rom(std::move(image)) {
        cpu = std::make_unique<NES::CPU>(false);
        apu = std::make_unique<NES::APU>();
        apu->setCPU(cpu.get());
        apu->sample_rate = 44100;
        cpu->apu = apu.get();
        cpu->loadRom(*rom, false);
        cpu->reset();
        ppu = std::make_unique<NES::PPU>(cpu.get());
    }

    static TestMachine from_file(const std::string& path) {
        return TestMachine(std::make_unique<NES::ROM>(path.c_str()));
    }
    static TestMachine from_bytes(const std::vector<uint8_t>& image) {
        return TestMachine(std::make_unique<NES::ROM>(image.size(), image.data()));
    }

    // One scheduler step, the same as the console's.
    void step() {
        NES::step(*cpu, *apu, *ppu, [] {});
    }

    // One frame the way the console's runFrame drives it.
    void run_frame() {
        NES::run_frame(*cpu, *apu, *ppu, [] {});
    }

    void run_frames(int n) {
        for (int i = 0; i < n; ++i) run_frame();
    }

    // The console's Reset button, as the console unit presses it.
    void press_reset() {
        ppu->press_reset();
        apu->press_reset();
        if (rom->mapper) rom->mapper->press_reset();
        cpu->press_reset();
        apu->run_to_cpu();
    }
};

// Builds an iNES image: `prg_units` x 16 KB of PRG (filled with `fill`),
// `chr_units` x 8 KB of CHR, the given mapper and flags 6 low nibble.
inline std::vector<uint8_t> make_ines(int prg_units, int chr_units, int mapper = 0, uint8_t flags6_low = 0,
                                      uint8_t fill = 0) {
    std::vector<uint8_t> image(16 + prg_units * 16384 + chr_units * 8192, 0);
    image[0] = 'N'; image[1] = 'E'; image[2] = 'S'; image[3] = 0x1A;
    image[4] = static_cast<uint8_t>(prg_units);
    image[5] = static_cast<uint8_t>(chr_units);
    image[6] = static_cast<uint8_t>(((mapper & 0x0F) << 4) | (flags6_low & 0x0F));
    image[7] = static_cast<uint8_t>(mapper & 0xF0);
    std::fill(image.begin() + 16, image.begin() + 16 + prg_units * 16384, fill);
    return image;
}
