#include "savestate.h"

#include <cstring>
#include <memory>

#include "apu.h"
#include "cpu.h"
#include "ppu.h"
#include "rom.h"
#include "state.h"

namespace NES {

namespace {

// A state saved inside a per-frame function (in the middle of a step) has
// the PPU up to one step behind the CPU; more than this is not a saved state.
constexpr int64_t MAX_STEP_DOTS = 3 * 1024;

Mapper* board_of(CPU& cpu) { return cpu.rom != nullptr ? cpu.rom->mapper.get() : nullptr; }

int32_t board_number(CPU& cpu) {
    Mapper* board = board_of(cpu);
    return board != nullptr ? board->number : -1;
}

// Every field beyond the slot layout, unit by unit, in one order.
void trailer_fields(StateIO& io, CPU& cpu, PPU& ppu, APU& apu) {
    cpu.state(io);
    ppu.state(io);
    apu.state(io);
    if (Mapper* board = board_of(cpu)) board->state(io);
    if (cpu.rom != nullptr) cpu.rom->state(io);
}

const char* machine_error(CPU& cpu, PPU& ppu, APU& apu) {
    if (const char* why = cpu.state_error()) return why;
    if (const char* why = ppu.state_error()) return why;
    if (const char* why = apu.state_error()) return why;
    if (Mapper* board = board_of(cpu))
        if (const char* why = board->state_error()) return why;
    if (apu.cpu_cycles != cpu.cycles || apu.cycles != (cpu.cycles + 1) / 2)
        return "the APU clock does not match the CPU clock";
    const int64_t behind = 3 * cpu.cycles - ppu.total_cycles;
    if (behind < 0 || behind > MAX_STEP_DOTS) return "the PPU clock does not match the CPU clock";
    return nullptr;
}

uint32_t read_field(const uint8_t* p, size_t bytes) { return static_cast<uint32_t>(read_le(p, bytes)); }

// The machine's fields without the bulk, written into the `capacity` bytes
// at `out`: their size, or 0 when they do not fit.
size_t keep_fields(uint8_t* out, size_t capacity, CPU& cpu, PPU& ppu, APU& apu) {
    StateIO keep = StateIO::into(out, capacity, StateIO::Bulk::absent);
    trailer_fields(keep, cpu, ppu, apu);
    return keep.overrun() ? 0 : keep.position();
}

size_t payload_size(CPU& cpu, PPU& ppu, APU& apu) {
    StateIO count = StateIO::into(nullptr, SIZE_MAX);
    trailer_fields(count, cpu, ppu, apu);
    return count.position();
}

}  // namespace

size_t state_image_size(CPU& cpu, PPU& ppu, APU& apu) {
    return STATE_SIZE + TRAILER_HEADER_SIZE + payload_size(cpu, ppu, apu) + TRAILER_CHECKSUM_SIZE;
}

void save_machine(uint8_t* out, size_t size, CPU& cpu, PPU& ppu, APU& apu) {
    const size_t payload = size - STATE_SIZE - TRAILER_HEADER_SIZE - TRAILER_CHECKSUM_SIZE;
    StateIO slot = StateIO::into(out, STATE_SIZE);
    cpu.fixed_state(slot);
    uint8_t header[TRAILER_HEADER_SIZE];
    std::memcpy(header, TRAILER_MAGIC, 4);
    write_le(header + 4, TRAILER_VERSION, 2);
    write_le(header + 6, static_cast<uint32_t>(board_number(cpu)), 4);
    write_le(header + 10, static_cast<uint32_t>(payload), 4);
    const size_t checked = TRAILER_HEADER_SIZE + payload;
    uint8_t* trailer = out + STATE_SIZE;
    StateIO fields = StateIO::into(trailer, checked);
    fields.keep_checksum();
    fields.bytes(header, sizeof header);
    trailer_fields(fields, cpu, ppu, apu);
    write_le(trailer + checked, fields.checksum(), 4);
}

std::vector<uint8_t> save_machine(CPU& cpu, PPU& ppu, APU& apu) {
    std::vector<uint8_t> image(state_image_size(cpu, ppu, apu));
    save_machine(image.data(), image.size(), cpu, ppu, apu);
    return image;
}

std::string load_machine(const uint8_t* image, size_t size, CPU& cpu, PPU& ppu, APU& apu, size_t image_size) {
    if (const char* why = CPU::state_error(image, size)) return why;
    if (size == STATE_SIZE) {  // the slot layout alone: its fields, nothing else
        // The APU's lazy timers finish with the register bytes they ran with;
        // its schedule then follows the restored bytes.
        apu.sync();
        cpu.load_state(image);
        apu.reschedule();
        return {};
    }
    const uint8_t* trailer = image + STATE_SIZE;
    const size_t trailer_size = size - STATE_SIZE;
    if (trailer_size < TRAILER_HEADER_SIZE + TRAILER_CHECKSUM_SIZE || std::memcmp(trailer, TRAILER_MAGIC, 4) != 0)
        return "the bytes after the first 82189 are not a vintara state trailer";
    const uint32_t version = read_field(trailer + 4, 2);
    if (version < OLDEST_TRAILER_VERSION || version > TRAILER_VERSION)
        return "the state trailer has version " + std::to_string(version) + ", this version of vintara reads versions " +
               std::to_string(OLDEST_TRAILER_VERSION) + " to " + std::to_string(TRAILER_VERSION);
    const int32_t board = static_cast<int32_t>(read_field(trailer + 6, 4));
    if (board != board_number(cpu))
        return "the state was saved with board " + std::to_string(board) + ", this cartridge has board " +
               std::to_string(board_number(cpu));
    // A trailer of this version has the size of this machine's; an older
    // one must be filled exactly by its fields (checked by the trial below).
    const size_t expected = image_size != 0 ? image_size : state_image_size(cpu, ppu, apu);
    const size_t payload = trailer_size - TRAILER_HEADER_SIZE - TRAILER_CHECKSUM_SIZE;
    if ((version == TRAILER_VERSION && size != expected) || read_field(trailer + 10, 4) != payload)
        return "the state trailer is " + std::to_string(trailer_size) + " bytes long, this console's is " +
               std::to_string(expected - STATE_SIZE);
    const size_t checked = trailer_size - TRAILER_CHECKSUM_SIZE;
    const uint32_t checksum = read_field(trailer + checked, 4);

    // A trial with every field but the bulk (memories, picture, samples,
    // which no check looks at), kept only when the trailer is whole and the
    // fields can run: the machine's own fields, without the bulk, put them
    // back otherwise. The trial checksums the trailer as it reads it.
    // Without the bulk the machine's fields are a few kilobytes, and fewer
    // bytes than its trailer's in any case.
    uint8_t kept[8192];
    std::unique_ptr<uint8_t[]> more;
    const uint8_t* before = kept;
    size_t before_size = keep_fields(kept, sizeof kept, cpu, ppu, apu);
    if (before_size == 0) {
        const size_t room = expected - STATE_SIZE;
        more.reset(new uint8_t[room]);
        before = more.get();
        before_size = keep_fields(more.get(), room, cpu, ppu, apu);
    }
    StateIO trial(trailer, checked, StateIO::Bulk::pass);
    trial.version = static_cast<uint16_t>(version);
    trial.keep_checksum();
    trial.take(TRAILER_HEADER_SIZE);
    trailer_fields(trial, cpu, ppu, apu);
    std::string why;
    if (trial.checksum() != checksum)
        why = "the state trailer is damaged (its checksum does not match)";
    else if (trial.overrun() || trial.position() != checked)
        why = "the state trailer's fields do not fill its " + std::to_string(trailer_size) + " bytes as version " +
              std::to_string(version) + " lays them out";
    else if (const char* refused = trial.refusal())
        why = std::string("the state cannot run: ") + refused;
    else if (const char* cannot_run = machine_error(cpu, ppu, apu))
        why = std::string("the state cannot run: ") + cannot_run;
    if (!why.empty()) {
        StateIO back(before, before_size, StateIO::Bulk::absent);
        trailer_fields(back, cpu, ppu, apu);
        cpu.follow_board_ram_reads();
        return why;
    }
    // The whole image, in the order it is made: the slot layout (the board
    // block included), then the trailer.
    cpu.load_state(image);
    StateIO all(trailer + TRAILER_HEADER_SIZE, payload);
    all.version = trial.version;
    all.checked = true;
    trailer_fields(all, cpu, ppu, apu);
    cpu.follow_board_ram_reads();
    // Saved inside a per-frame function, the PPU still had the rest of its
    // step to do: do it now, as the saved machine did right after.
    while (ppu.total_cycles < 3 * cpu.cycles) ppu.cycle();
    return {};
}

}  // namespace NES
