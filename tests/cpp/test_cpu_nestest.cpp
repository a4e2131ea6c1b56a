// Runs nestest from $C000 and compares every instruction with its log.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "machine.h"
#include "test_roms.h"

namespace {

struct LogLine {
    unsigned pc = 0, a = 0, x = 0, y = 0, p = 0, sp = 0;
    long long cycles = 0;
};

unsigned hex_field(const std::string& line, const std::string& key) {
    const size_t at = line.find(key);
    return at == std::string::npos ? 0xFFFFFFFF : std::stoul(line.substr(at + key.size(), 2), nullptr, 16);
}

LogLine parse(const std::string& line) {
    LogLine entry;
    entry.pc = std::stoul(line.substr(0, 4), nullptr, 16);
    entry.a = hex_field(line, "A:");
    entry.x = hex_field(line, "X:");
    entry.y = hex_field(line, "Y:");
    entry.p = hex_field(line, "P:");
    entry.sp = hex_field(line, "SP:");
    entry.cycles = std::stoll(line.substr(line.find("CYC:") + 4));
    return entry;
}

}  // namespace

TEST(CpuNestest, EveryLogLineMatches) {
    REQUIRE_TEST_ROM(rom_path, "cpu/nestest.nes");
    REQUIRE_TEST_ROM(log_path, "cpu/nestest.log");
    std::ifstream log(log_path);

    TestMachine machine = TestMachine::from_file(rom_path);
    NES::CPU& cpu = *machine.cpu;
    cpu.PC = 0xC000;
    cpu.SP = 0xFD;
    cpu.P = 0x24;
    cpu.A = cpu.X = cpu.Y = 0;
    cpu.cycles = 7;
    machine.ppu->total_cycles = 21;

    std::string line;
    int number = 0;
    while (std::getline(log, line)) {
        if (line.empty()) continue;
        ++number;
        const LogLine want = parse(line);
        std::ostringstream got;
        got << std::hex << std::uppercase << "PC:" << cpu.PC << " A:" << +cpu.A << " X:" << +cpu.X
            << " Y:" << +cpu.Y << " P:" << +cpu.P << " SP:" << +cpu.SP << std::dec << " CYC:" << cpu.cycles;
        const bool same = want.pc == cpu.PC && want.a == cpu.A && want.x == cpu.X && want.y == cpu.Y &&
                          (want.p & 0xCF) == (cpu.P & 0xCF) && want.sp == cpu.SP && want.cycles == cpu.cycles;
        ASSERT_TRUE(same) << "first mismatch at log line " << number << "\n  log: " << line
                          << "\n  cpu: " << got.str();
        machine.step();
    }
    EXPECT_EQ(number, 8991);
    // The program's own verdicts: official and unofficial error codes.
    EXPECT_EQ(cpu.memory[0x0002], 0);
    EXPECT_EQ(cpu.memory[0x0003], 0);
}
