// blargg's instr_test-v5 singles, read through their $6000 status protocol.
#include <gtest/gtest.h>

#include <string>

#include "machine.h"
#include "test_roms.h"

namespace {

constexpr uint8_t RUNNING = 0x80;
// Generous emulated-time bound (60 s); every single finishes in a few seconds.
constexpr int64_t CYCLE_LIMIT = 60LL * 1789773;

bool signature_present(const NES::CPU& cpu) {
    return cpu.memory[0x6001] == 0xDE && cpu.memory[0x6002] == 0xB0 && cpu.memory[0x6003] == 0x61;
}

std::string status_text(const NES::CPU& cpu) {
    std::string text;
    for (int address = 0x6004; address < 0x8000 && cpu.memory[address] != 0; ++address)
        text += static_cast<char>(cpu.memory[address]);
    return text;
}

class CpuInstrTest : public ::testing::TestWithParam<const char*> {};

TEST_P(CpuInstrTest, ReportsPassed) {
    REQUIRE_TEST_ROM(path, std::string("cpu/instr_test-v5/") + GetParam());
    TestMachine machine = TestMachine::from_file(path);
    NES::CPU& cpu = *machine.cpu;

    bool finished = false;
    while (cpu.cycles < CYCLE_LIMIT && !finished) {
        for (int i = 0; i < 10000; ++i) machine.step();
        finished = signature_present(cpu) && cpu.memory[0x6000] != RUNNING;
    }
    ASSERT_TRUE(finished) << "no result within the cycle limit; status $" << std::hex << +cpu.memory[0x6000]
                          << "; text: " << status_text(cpu);
    EXPECT_EQ(cpu.memory[0x6000], 0) << status_text(cpu);
}

INSTANTIATE_TEST_SUITE_P(AllSingles, CpuInstrTest,
                         ::testing::Values("01-basics.nes", "02-implied.nes", "03-immediate.nes", "04-zero_page.nes",
                                           "05-zp_xy.nes", "06-absolute.nes", "07-abs_xy.nes", "08-ind_x.nes",
                                           "09-ind_y.nes", "10-branches.nes", "11-stack.nes", "12-jmp_jsr.nes",
                                           "13-rts.nes", "14-rti.nes", "15-brk.nes", "16-special.nes"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             name = name.substr(0, name.find('.'));
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return "rom_" + name;
                         });

}  // namespace
