// Placeholder bodies so the core links while the CPU is written.
#include "cpu.h"

namespace NES {

CPU::CPU() {}
CPU::CPU(bool d) : debug(d) {}
void CPU::reset() {}
void CPU::clock() { cycles += 2; }
void CPU::start_nmi() {}
void CPU::start_irq() {}
bool CPU::get_flag(char) const { return false; }
void CPU::set_flag(char, bool) {}
void CPU::stack_push(uint8_t) {}
uint8_t CPU::stack_pull() { return 0; }
long CPU::get_addr(Location l) const { return l - memory; }
int CPU::emulated_clock_speed(long long) const { return 0; }
void CPU::set_controller(Controller* c, uint8_t port) { if (port < 2) controllers[port] = c; }
void CPU::map_memory(Location&) const {}
uint8_t CPU::read(Location l, bool) { return *l; }
void CPU::write(Location l, uint8_t v) { *l = v; }
Components CPU::components() { return Components{this, ppu, apu}; }
void CPU::loadRom(ROM& r, bool) { rom = &r; }
void CPU::ins_str(char* b, uint8_t) const { b[0] = 0; }
void CPU::ins_str_mem(char* b, Location, Location) { b[0] = 0; }
void CPU::save_state(uint8_t*) {}
void CPU::load_state(const uint8_t*) {}
const char* CPU::state_error(const uint8_t*, size_t) { return "not implemented"; }
void CPU::save_ram(uint8_t*) const {}
void CPU::load_ram(const uint8_t*, size_t) {}

}  // namespace NES
