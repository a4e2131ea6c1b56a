// Whole-machine state images: writing and checking the slot layout and its
// trailer, loading them all-or-nothing, and the compact form without the
// picture and the ROM pieces the console can rebuild.
#include "savestate.h"

#include <cstring>
#include <memory>

#include "apu.h"
#include "cpu/cpu.h"
#include "crc32.h"
#include "ppu.h"
#include "rom.h"
#include "state.h"

namespace NES {

namespace {

// A state saved inside a per-frame function (in the middle of a step) has
// the PPU up to one step behind the CPU; more than this is not a saved state.
constexpr int64_t MAX_STEP_DOTS = dots_of(1024);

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
    const int64_t behind = dots_of(cpu.cycles) - ppu.total_cycles;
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

// The machine's own fields without the bulk, kept while a trial walk reads
// an image's, to be put back when the image's cannot run. They fit on the
// stack but for boards with large RAM of their own: then `room()` bytes
// (worked out only then).
class KeptFields {
public:
    template <class Room>
    KeptFields(Room&& room, CPU& cpu, PPU& ppu, APU& apu) : cpu_(cpu), ppu_(ppu), apu_(apu) {
        size_ = keep_fields(stack_, sizeof stack_, cpu, ppu, apu);
        if (size_ != 0) return;
        const size_t bytes = room();
        heap_.reset(new uint8_t[bytes]);
        data_ = heap_.get();
        size_ = keep_fields(heap_.get(), bytes, cpu, ppu, apu);
    }
    // Puts them back.
    void restore() {
        StateIO back(data_, size_, StateIO::Bulk::absent);
        trailer_fields(back, cpu_, ppu_, apu_);
        cpu_.follow_board_ram_reads();
    }

private:
    CPU& cpu_;
    PPU& ppu_;
    APU& apu_;
    uint8_t stack_[8192];
    std::unique_ptr<uint8_t[]> heap_;
    const uint8_t* data_ = stack_;
    size_t size_ = 0;
};

// Why the fields a trial walk has just read cannot run, or "".
std::string cannot_run(const StateIO& trial, CPU& cpu, PPU& ppu, APU& apu) {
    if (const char* refused = trial.refusal()) return std::string("the state cannot run: ") + refused;
    if (const char* why = machine_error(cpu, ppu, apu)) return std::string("the state cannot run: ") + why;
    return {};
}

size_t payload_size(CPU& cpu, PPU& ppu, APU& apu) {
    StateIO count = StateIO::into(nullptr, SIZE_MAX);
    trailer_fields(count, cpu, ppu, apu);
    return count.position();
}

constexpr size_t SLOT_SIZE = 1024;
constexpr size_t COMPACT_TABLE_SIZE = 4 * COMPACT_SLOTS;
static_assert(COMPACT_SLOTS == ROM::SLOTS, "a compact state's table has one entry per slot the cartridge records");

uint8_t* slot_bytes(int slot, CPU& cpu, PPU& ppu) {
    return slot < ROM::CPU_SLOTS ? cpu.memory + size_t(slot) * SLOT_SIZE
                                 : ppu.memory + size_t(slot - ROM::CPU_SLOTS) * SLOT_SIZE;
}

// Whether each of the `size` bytes at `bytes` (a multiple of 64) is `value`:
// read once, 64 bytes a step.
bool all_bytes_are(const uint8_t* bytes, size_t size, uint8_t value) {
#if defined(NES_SSE2)
    const __m128i wanted = _mm_set1_epi8(static_cast<char>(value));
    for (size_t at = 0; at < size; at += 64) {
        __m128i differ = _mm_setzero_si128();
        for (size_t i = at; i < at + 64; i += 16)
            differ = _mm_or_si128(differ,
                                  _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)), wanted));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(differ, _mm_setzero_si128())) != 0xFFFF) return false;
    }
    return true;
#else
    for (size_t at = 0; at < size; ++at)
        if (bytes[at] != value) return false;
    return true;
#endif
}

// Each byte of CPU slot `slot` is the high byte of its address (what the
// console puts where nothing answers).
bool open_bus_slot(const uint8_t* bytes, int slot) {
    for (size_t quarter = 0; quarter < SLOT_SIZE; quarter += 256)
        if (!all_bytes_are(bytes + quarter, 256, uint8_t((slot * SLOT_SIZE + quarter) >> 8))) return false;
    return true;
}

void fill_open_bus(uint8_t* bytes, int slot) {
    for (size_t quarter = 0; quarter < SLOT_SIZE; quarter += 256)
        std::memset(bytes + quarter, uint8_t((slot * SLOT_SIZE + quarter) >> 8), 256);
}

// The ROM piece a slot entry names, or nullptr when the cartridge has none such.
const uint8_t* rom_piece(const ROM* rom, uint32_t kind, uint32_t piece) {
    if (rom == nullptr) return nullptr;
    if (kind == SLOT_PRG && piece < uint32_t(rom->prg_size / 1024) && rom->prg.size() >= (size_t(piece) + 1) * SLOT_SIZE)
        return rom->rom_prg_piece(int32_t(piece));
    if (kind == SLOT_CHR && piece < uint32_t(rom->chr_size / 1024) && rom->chr.size() >= (size_t(piece) + 1) * SLOT_SIZE)
        return rom->rom_chr_piece(int32_t(piece));
    return nullptr;
}

std::string load_compact(const uint8_t* image, size_t size, CPU& cpu, PPU& ppu, APU& apu) {
    if (size < COMPACT_HEADER_SIZE + COMPACT_TABLE_SIZE + TRAILER_CHECKSUM_SIZE)
        return "the compact state is " + std::to_string(size) + " bytes long, shorter than its header";
    const uint32_t version = read_field(image + 4, 2);
    if (version != COMPACT_VERSION)
        return "the compact state has version " + std::to_string(version) + ", this version of vintara reads version " +
               std::to_string(COMPACT_VERSION);
    const int32_t board = static_cast<int32_t>(read_field(image + 6, 4));
    if (board != board_number(cpu))
        return "the state was saved with board " + std::to_string(board) + ", this cartridge has board " +
               std::to_string(board_number(cpu));
    const uint32_t layout = read_field(image + 10, 2);
    if (layout != STATE_VERSION)
        return "the compact state's fields have layout " + std::to_string(layout) +
               ", this version of vintara reads layout " + std::to_string(STATE_VERSION);
    const size_t payload = size - COMPACT_HEADER_SIZE - TRAILER_CHECKSUM_SIZE;
    if (read_field(image + 12, 4) != payload)
        return "the compact state is " + std::to_string(size) + " bytes long, its header gives " +
               std::to_string(read_field(image + 12, 4) + COMPACT_HEADER_SIZE + TRAILER_CHECKSUM_SIZE);
    if (crc32(image, size - TRAILER_CHECKSUM_SIZE) != read_field(image + size - TRAILER_CHECKSUM_SIZE, 4))
        return "the compact state is damaged (its checksum does not match)";

    const uint8_t* table = image + COMPACT_HEADER_SIZE;
    uint32_t entries[COMPACT_SLOTS];
    size_t raw_slots = 0;
    for (int slot = 0; slot < COMPACT_SLOTS; ++slot) {
        const uint32_t entry = entries[slot] = read_field(table + 4 * slot, 4);
        const uint32_t kind = entry >> 24, value = entry & 0xFFFFFF;
        const bool cpu_slot = slot < ROM::CPU_SLOTS;
        if (kind == SLOT_BYTES) ++raw_slots;
        else if (cpu.rom != nullptr && entry == cpu.rom->held[slot] && entry != SLOT_SEARCH)
            continue;  // what the slot was seen to hold: a piece this cartridge has
        else if ((kind == SLOT_FILL && value > 0xFF) || (kind == SLOT_OPEN_BUS && (!cpu_slot || value != 0)) ||
                 ((kind == SLOT_PRG || kind == SLOT_CHR) &&
                  ((kind == SLOT_PRG) != cpu_slot || rom_piece(cpu.rom, kind, value) == nullptr)) ||
                 kind > SLOT_CHR)
            return "the compact state's memory slot " + std::to_string(slot) + " names nothing this cartridge has";
    }
    const size_t rest = payload - COMPACT_TABLE_SIZE;
    if (raw_slots * SLOT_SIZE + CPU::REGISTERS_SIZE > rest)
        return "the compact state's fields do not fill its " + std::to_string(size) + " bytes";
    const uint8_t* raw = table + COMPACT_TABLE_SIZE;
    const uint8_t* registers = raw + raw_slots * SLOT_SIZE;
    if (const char* why = CPU::registers_error(registers, CPU::REGISTERS_SIZE)) return why;
    const uint8_t* fields = registers + CPU::REGISTERS_SIZE;
    const size_t fields_size = rest - raw_slots * SLOT_SIZE - CPU::REGISTERS_SIZE;

    // A trial over the fields, as for a full image: the machine's own
    // fields put back when they cannot run.
    KeptFields kept([&] { return compact_fields_size(cpu, ppu, apu) + fields_size; }, cpu, ppu, apu);
    StateIO trial(fields, fields_size, StateIO::Bulk::pass);
    trial.picture = false;
    trailer_fields(trial, cpu, ppu, apu);
    const std::string why = trial.overrun() || trial.position() != fields_size
                                ? "the compact state's fields do not fill its " + std::to_string(size) + " bytes"
                                : cannot_run(trial, cpu, ppu, apu);
    if (!why.empty()) {
        kept.restore();
        return why;
    }

    // Slots that go on from the one before (bytes after bytes, the same
    // byte, the next ROM piece) are put back in one run. A slot known to
    // hold what the state names already is left as it is.
    ROM* rom = cpu.rom;
    for (int slot = 0; slot < COMPACT_SLOTS;) {
        const uint32_t entry = entries[slot], kind = entry >> 24, value = entry & 0xFFFFFF;
        if (rom != nullptr && kind != SLOT_BYTES && rom->held[slot] == entry && rom->trusted(slot)) {
            ++slot;
            continue;
        }
        const int memory_end = slot < ROM::CPU_SLOTS ? ROM::CPU_SLOTS : COMPACT_SLOTS;
        int end = slot + 1;
        if (kind != SLOT_OPEN_BUS)
            while (end < memory_end && entries[end] == entries[end - 1] + (kind >= SLOT_PRG ? 1 : 0) &&
                   (kind == SLOT_BYTES || rom == nullptr || rom->held[end] != entries[end] || !rom->trusted(end)))
                ++end;
        const size_t length = size_t(end - slot) * SLOT_SIZE;
        uint8_t* to = slot_bytes(slot, cpu, ppu);
        if (kind == SLOT_BYTES) {
            std::memcpy(to, raw, length);
            raw += length;
        } else if (kind == SLOT_FILL) {
            std::memset(to, int(value), length);
        } else if (kind == SLOT_OPEN_BUS) {
            fill_open_bus(to, slot);
        } else {
            std::memcpy(to, rom_piece(rom, kind, value), length);
        }
        if (rom != nullptr)
            for (int k = slot; k < end; ++k) {
                rom->held[k] = ROM::always_looked(k) ? SLOT_BYTES : entries[k];
                rom->touched[k] = 0;
            }
        slot = end;
    }
    cpu.load_registers(registers);
    StateIO all(fields, fields_size);
    all.picture = false;
    all.checked = true;
    trailer_fields(all, cpu, ppu, apu);
    cpu.follow_board_ram_reads();
    while (ppu.total_cycles < dots_of(cpu.cycles)) ppu.cycle();
    return {};
}

}  // namespace

size_t compact_fields_size(CPU& cpu, PPU& ppu, APU& apu) {
    StateIO count = StateIO::into(nullptr, SIZE_MAX);
    count.picture = false;
    trailer_fields(count, cpu, ppu, apu);
    return count.position();
}

bool is_compact_image(const uint8_t* image, size_t size) {
    if (image == nullptr || size < 4 || size == STATE_SIZE || std::memcmp(image, COMPACT_MAGIC, 4) != 0) return false;
    return !(size >= STATE_SIZE + 4 && std::memcmp(image + STATE_SIZE, TRAILER_MAGIC, 4) == 0);
}

namespace compact {

namespace {

// The piece of the ROM (PRG for the CPU's slots, CHR-ROM for the PPU's
// pattern tables and spare nametable pages) that holds `bytes`, or -1.
int32_t find_piece(const ROM& rom, int slot, const uint8_t* bytes) {
    const bool cpu_slot = slot < ROM::CPU_SLOTS;
    const int ppu_slot = slot - ROM::CPU_SLOTS;
    if (cpu_slot ? slot < 0x6000 / 1024 : !(ppu_slot < 8 || (ppu_slot >= 12 && ppu_slot < 14))) return -1;
    const uint32_t kind = cpu_slot ? SLOT_PRG : SLOT_CHR;
    const int32_t pieces = (cpu_slot ? rom.prg_size : rom.chr_size) / 1024;
    for (int32_t piece = 0; piece < pieces; ++piece) {
        const uint8_t* candidate = rom_piece(&rom, kind, uint32_t(piece));
        if (candidate != nullptr && std::memcmp(bytes, candidate, SLOT_SIZE) == 0) return piece;
    }
    return -1;
}

// The entry slot `slot` (its bytes at `bytes`) has, looked at: the ROM
// piece `known` names when it still holds it (looked for first when
// `known` is SLOT_SEARCH), else one byte repeated, the open-bus pattern or
// its bytes.
uint32_t examined_entry(const ROM* rom, int slot, const uint8_t* bytes, uint32_t known) {
    const bool cpu_slot = slot < ROM::CPU_SLOTS;
    const uint32_t kind = cpu_slot ? SLOT_PRG : SLOT_CHR;
    if (known == SLOT_SEARCH) {
        const int32_t found = find_piece(*rom, slot, bytes);
        if (found >= 0) return slot_entry(kind, uint32_t(found));
    } else if (known >> 24 == kind) {
        const uint8_t* piece = rom_piece(rom, kind, known & 0xFFFFFF);
        if (piece != nullptr && std::memcmp(bytes, piece, SLOT_SIZE) == 0) return known;
    }
    if (std::memcmp(bytes, bytes + 1, SLOT_SIZE - 1) == 0) return slot_entry(SLOT_FILL, bytes[0]);
    if (cpu_slot && open_bus_slot(bytes, slot)) return slot_entry(SLOT_OPEN_BUS, 0);
    return slot_entry(SLOT_BYTES, 0);
}

}  // namespace

void plan(Plan& plan, CPU& cpu, PPU& ppu, APU& apu, size_t fields_size) {
    ROM* rom = cpu.rom;
    plan.raw_slots = 0;
    for (int slot = 0; slot < COMPACT_SLOTS; ++slot) {
        uint32_t entry;
        if (rom == nullptr) {
            entry = examined_entry(nullptr, slot, slot_bytes(slot, cpu, ppu), SLOT_BYTES);
        } else if (rom->held[slot] != SLOT_BYTES && rom->held[slot] != SLOT_SEARCH && rom->trusted(slot)) {
            entry = rom->held[slot];
        } else {
            entry = examined_entry(rom, slot, slot_bytes(slot, cpu, ppu), rom->held[slot]);
            if (!ROM::always_looked(slot)) {
                rom->held[slot] = entry;
                rom->touched[slot] = 0;
            }
        }
        if (entry >> 24 == SLOT_BYTES) ++plan.raw_slots;
        plan.slots[slot] = entry;
    }
    plan.fields = fields_size != 0 ? fields_size : compact_fields_size(cpu, ppu, apu);
    plan.size = COMPACT_HEADER_SIZE + COMPACT_TABLE_SIZE + plan.raw_slots * SLOT_SIZE + CPU::REGISTERS_SIZE +
                plan.fields + TRAILER_CHECKSUM_SIZE;
}

void write(const Plan& plan, uint8_t* out, CPU& cpu, PPU& ppu, APU& apu) {
    std::memcpy(out, COMPACT_MAGIC, 4);
    write_le(out + 4, COMPACT_VERSION, 2);
    write_le(out + 6, static_cast<uint32_t>(board_number(cpu)), 4);
    write_le(out + 10, STATE_VERSION, 2);
    write_le(out + 12, plan.size - COMPACT_HEADER_SIZE - TRAILER_CHECKSUM_SIZE, 4);
    uint8_t* at = out + COMPACT_HEADER_SIZE;
    for (int slot = 0; slot < COMPACT_SLOTS; ++slot) write_le(at + 4 * slot, plan.slots[slot], 4);
    at += COMPACT_TABLE_SIZE;
    // The slots' bytes, runs of neighbouring slots at once; the checksum
    // goes over the whole image in one pass at the end, while it is still
    // in the processor's cache.
    for (int slot = 0; slot < COMPACT_SLOTS;) {
        if (plan.slots[slot] >> 24 != SLOT_BYTES) {
            ++slot;
            continue;
        }
        const int memory_end = slot < ROM::CPU_SLOTS ? ROM::CPU_SLOTS : COMPACT_SLOTS;
        int end = slot + 1;
        while (end < memory_end && plan.slots[end] >> 24 == SLOT_BYTES) ++end;
        const size_t length = size_t(end - slot) * SLOT_SIZE;
        std::memcpy(at, slot_bytes(slot, cpu, ppu), length);
        at += length;
        slot = end;
    }
    StateIO registers = StateIO::into(at, CPU::REGISTERS_SIZE, StateIO::Bulk::absent);
    cpu.fixed_state(registers);
    at += CPU::REGISTERS_SIZE;
    StateIO fields = StateIO::into(at, plan.fields);
    fields.picture = false;
    trailer_fields(fields, cpu, ppu, apu);
    const size_t checked = plan.size - TRAILER_CHECKSUM_SIZE;
    write_le(out + checked, crc32(out, checked), 4);
}

}  // namespace compact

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
    if (is_compact_image(image, size)) return load_compact(image, size, cpu, ppu, apu);
    if (const char* why = CPU::state_error(image, size)) return why;
    if (size == STATE_SIZE) {  // the slot layout alone: its fields, nothing else
        // The APU's lazy timers finish with the register bytes they ran with;
        // its schedule then follows the restored bytes.
        apu.sync();
        cpu.load_state(image);
        if (cpu.rom != nullptr) cpu.rom->forget_copies();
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
    KeptFields kept([expected] { return expected - STATE_SIZE; }, cpu, ppu, apu);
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
    else
        why = cannot_run(trial, cpu, ppu, apu);
    if (!why.empty()) {
        kept.restore();
        return why;
    }
    // The whole image, in the order it is made: the slot layout (the board
    // block included), then the trailer.
    cpu.load_state(image);
    if (cpu.rom != nullptr) cpu.rom->forget_copies();
    StateIO all(trailer + TRAILER_HEADER_SIZE, payload);
    all.version = trial.version;
    all.checked = true;
    trailer_fields(all, cpu, ppu, apu);
    cpu.follow_board_ram_reads();
    // Saved inside a per-frame function, the PPU still had the rest of its
    // step to do: do it now, as the saved machine did right after.
    while (ppu.total_cycles < dots_of(cpu.cycles)) ppu.cycle();
    return {};
}

}  // namespace NES
