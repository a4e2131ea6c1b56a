#pragma once
// Every field of a unit (CPU, PPU, APU, board, sound chip) as its exact-state
// list has it: two units stand in the same state when these bytes are equal.
#include <cstdint>
#include <vector>

#include "state.h"

template <class Unit>
std::vector<uint8_t> fields(Unit& unit) {
    std::vector<uint8_t> out;
    NES::StateIO io(out);
    unit.state(io);
    return out;
}
