// Placeholder bodies so the core links while the instruction set is written.
#include "cpu.h"

namespace NES {

void CPU::define_opcodes() {}
void CPU::define_timings() {}

}  // namespace NES
