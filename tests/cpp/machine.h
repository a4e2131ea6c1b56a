#pragma once
// A whole console built the way the console unit builds its machine
// (build_machine), without the host (no save folder, no battery file), for
// tests that run real programs.
#include <cstdint>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "build.h"
#include "scheduler.h"

struct TestMachine : Machine {
    explicit TestMachine(std::unique_ptr<NES::ROM> image) { build_machine(*this, std::move(image), std::string()); }

    static TestMachine from_file(const std::string& path) {
        const std::vector<uint8_t> image = NES::read_image_file(path.c_str());
        return from_bytes(image);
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
