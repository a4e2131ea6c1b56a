// Emulation speed without Python: frames and CPU cycles per second of
// wall-clock time for a cartridge image (frames run as runFrame runs them),
// median of several runs.
//
//   nes_bench [--rendering-off] ROM [FRAMES [RUNS]]
//
// --rendering-off steps instruction by instruction and clears PPUMASK after
// every instruction, so the PPU draws only the backdrop; it also reports CPU
// instructions per second.
//
// HOME is pointed at a temporary folder so the run leaves no save folder behind.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "wrapper.h"

namespace {

struct Rates {
    double frames = 0, cycles = 0, instructions = 0;
};

Rates measure(const char* rom, int frames, bool rendering_off) {
    NESUnit unit(rom);
    for (int i = 0; i < 10; ++i) unit.runFrame();  // past the power-on frames
    const int64_t first_frame = unit.frame_count();
    const int64_t first_cycle = unit.cycle_count();
    int64_t instructions = 0;
    const auto start = std::chrono::steady_clock::now();
    if (rendering_off) {
        while (unit.ppu->frames - first_frame < frames) {  // the counter itself: frame_count() takes a lock
            unit.single_cycle();  // one instruction per step
            unit.cpu->memory[0x2001] = 0;
            ++instructions;
        }
    } else {
        for (int i = 0; i < frames; ++i) unit.runFrame();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {frames / seconds, (unit.cycle_count() - first_cycle) / seconds, instructions / seconds};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const bool rendering_off = argc > 1 && std::string(argv[1]) == "--rendering-off";
    if (rendering_off) {
        --argc;
        ++argv;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s [--rendering-off] ROM [FRAMES [RUNS]]\n", argv[0]);
        return 2;
    }
    const int frames = argc > 2 ? std::max(1, std::atoi(argv[2])) : 600;
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;

    char home[] = "/tmp/vintara-bench-XXXXXX";
    if (mkdtemp(home) == nullptr) return 1;
    setenv("HOME", home, 1);

    std::vector<double> fps, cps, ips;
    try {
        for (int i = 0; i < runs; ++i) {
            const Rates r = measure(argv[1], frames, rendering_off);
            fps.push_back(r.frames);
            cps.push_back(r.cycles);
            ips.push_back(r.instructions);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        std::filesystem::remove_all(home);
        return 1;
    }
    std::filesystem::remove_all(home);
    std::printf("\n%s: %d frames x %d runs (median)%s\n", argv[1], frames, runs,
                rendering_off ? ", rendering off" : "");
    std::printf("frames/s        %12.1f  (%.1fx real time)\n", median(fps), median(fps) / 60.0988);
    std::printf("CPU cycles/s    %12.0f\n", median(cps));
    if (rendering_off) std::printf("instructions/s  %12.0f\n", median(ips));
    return 0;
}
