// Reading an iNES or NES 2.0 image: the header's facts, the PRG and CHR
// pieces, the trainer, and the board the registry makes for it.
#include "rom.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "files.h"
#include "glob_const.h"
#include "state.h"

namespace NES {

namespace {

constexpr uint32_t INES_MAGIC = 0x1A53454E;  // "NES" 0x1A read little-endian
constexpr size_t HEADER_SIZE = 16;
constexpr size_t TRAINER_SIZE = 512;
constexpr int32_t PIECE = 1024;
// Larger than the largest image the plain size fields can declare (64 MB of
// PRG-ROM and 32 MB of CHR-ROM); anything bigger is not a cartridge.
constexpr int64_t MAX_FILE_SIZE = int64_t(128) << 20;

// The blank cartridge: header with one 16 KB PRG unit, then zero PRG-ROM.
constexpr size_t BLANK_IMAGE_SIZE = HEADER_SIZE + 16384;

bool has_magic(size_t size, const uint8_t* bytes) {
    if (size < 4) return false;
    const uint32_t magic = uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) |
                           (uint32_t(bytes[3]) << 24);
    return magic == INES_MAGIC;
}

// Index reduced into [0, count) also for negative indexes.
int32_t wrap(int64_t index, int32_t count) {
    const int64_t r = index % count;
    return int32_t(r < 0 ? r + count : r);
}

// Bytes a NES 2.0 RAM size field gives: 0, or 64 << shift.
int32_t shifted_size(int shift) { return shift == 0 ? 0 : int32_t(64) << shift; }

// The fields beyond the sizes: iNES headers give 8 KB of PRG-RAM, kept by the
// battery when there is one, and nothing else.
void read_fields(const uint8_t* bytes, Header& out) {
    const uint8_t flags6 = bytes[6];
    const uint8_t flags7 = bytes[7];
    out.trainer = (flags6 & 0x04) != 0;
    out.battery = (flags6 & 0x02) != 0;
    out.mirroring = (flags6 & 0x08) ? 2 : (flags6 & 0x01);
    out.mapper = (flags6 >> 4) | (flags7 & 0xF0) | (out.nes2 ? (bytes[8] & 0x0F) << 8 : 0);
    if (!out.nes2) {
        out.prg_ram_size = out.battery ? 0 : 8192;
        out.prg_nvram_size = out.battery ? 8192 : 0;
        return;
    }
    out.submapper = bytes[8] >> 4;
    out.prg_ram_size = shifted_size(bytes[10] & 0x0F);
    out.prg_nvram_size = shifted_size(bytes[10] >> 4);
    // A battery with no NVRAM size keeps the PRG-RAM given.
    if (out.battery && out.prg_nvram_size == 0) std::swap(out.prg_ram_size, out.prg_nvram_size);
    out.chr_ram_size = shifted_size(bytes[11] & 0x0F);
    out.chr_nvram_size = shifted_size(bytes[11] >> 4);
    out.timing = bytes[12] & 3;
    out.console_type = flags7 & 3;
    out.console_detail = bytes[13];
    out.misc_roms = bytes[14] & 3;
    out.expansion_device = bytes[15] & 0x3F;
}

HeaderProblem truncated(const char* section, int64_t declared, int64_t available) {
    HeaderProblem problem;
    problem.kind = HeaderProblem::truncated;
    problem.section = section;
    problem.declared = declared;
    problem.available = available < 0 ? 0 : available;
    return problem;
}

HeaderProblem problem_of(HeaderProblem::Kind kind, int64_t size = 0) {
    HeaderProblem problem;
    problem.kind = kind;
    problem.size = size;
    return problem;
}

}  // namespace

HeaderProblem read_header(const uint8_t* bytes, size_t have, int64_t image_size, Header& out) {
    if (bytes == nullptr) have = 0;
    if (!has_magic(have, bytes)) return problem_of(HeaderProblem::bad_magic);
    if (have < HEADER_SIZE || image_size < int64_t(HEADER_SIZE))
        return problem_of(HeaderProblem::short_header, image_size < int64_t(have) ? image_size : int64_t(have));

    Header header;
    header.nes2 = (bytes[7] & 0x0C) == 0x08;
    int64_t prg_size;
    int64_t chr_size;
    if (header.nes2) {
        if ((bytes[9] & 0x0F) == 0x0F) {
            const int multiplier = 2 * (bytes[4] & 3) + 1;
            const int exponent = (bytes[4] >> 2) & 0x3F;
            const double value = multiplier * std::pow(2.0, exponent);
            if (value > double(std::numeric_limits<int32_t>::max())) {
                HeaderProblem problem = problem_of(HeaderProblem::prg_too_large);
                problem.multiplier = multiplier;
                problem.exponent = exponent;
                return problem;
            }
            prg_size = int64_t(value);
        } else {
            prg_size = int64_t(((bytes[9] & 0x0F) << 8) | bytes[4]) * 16384;
        }
        chr_size = int64_t(((bytes[9] >> 4) << 8) | bytes[5]) * 8192;
    } else {
        prg_size = int64_t(bytes[4]) * 16384;
        chr_size = int64_t(bytes[5]) * 8192;
    }

    if (prg_size == 0) return problem_of(HeaderProblem::no_prg);
    if (prg_size % PIECE != 0) return problem_of(HeaderProblem::prg_not_whole_kb, prg_size);
    if (chr_size % PIECE != 0) return problem_of(HeaderProblem::chr_not_whole_kb, chr_size);
    header.prg_size = int32_t(prg_size);
    header.chr_size = int32_t(chr_size);
    read_fields(bytes, header);

    int64_t remaining = image_size - int64_t(HEADER_SIZE);
    if (header.trainer) {
        if (remaining < int64_t(TRAINER_SIZE)) return truncated("trainer", TRAINER_SIZE, remaining);
        remaining -= TRAINER_SIZE;
    }
    if (remaining < prg_size) return truncated("PRG-ROM", prg_size, remaining);
    remaining -= prg_size;
    if (remaining < chr_size) return truncated("CHR-ROM", chr_size, remaining);
    out = header;
    return HeaderProblem();
}

std::string problem_text(const HeaderProblem& problem) {
    switch (problem.kind) {
        case HeaderProblem::none: return "";
        case HeaderProblem::bad_magic: return "not an iNES image (bad magic)";
        case HeaderProblem::short_header:
            return "truncated image: " + std::to_string(problem.size) + " bytes, shorter than the 16-byte header";
        case HeaderProblem::prg_too_large:
            return "PRG-ROM size " + std::to_string(problem.multiplier) + " x 2^" + std::to_string(problem.exponent) +
                   " (exponent form) does not fit in 32 bits";
        case HeaderProblem::no_prg: return "image has no PRG-ROM";
        case HeaderProblem::prg_not_whole_kb:
            return "PRG-ROM size " + std::to_string(problem.size) + " is not a multiple of 1 KB";
        case HeaderProblem::chr_not_whole_kb:
            return "CHR-ROM size " + std::to_string(problem.size) + " is not a multiple of 1 KB";
        case HeaderProblem::truncated:
            return "truncated image: header declares " + std::to_string(problem.declared) + " bytes of " +
                   problem.section + " but only " + std::to_string(problem.available) + " follow";
    }
    return "unusable image";
}

namespace {

[[noreturn]] void throw_file_error(int error, const char* what, const char* path) {
    throw std::system_error(error, std::generic_category(), std::string(what) + " " + path);
}

}  // namespace

ROM::ROM() {
    uint8_t blank[BLANK_IMAGE_SIZE] = {'N', 'E', 'S', 0x1A, 1};
    load_arr(sizeof blank, blank);
}

ROM::ROM(const char* path) { load_file(path); }

ROM::ROM(size_t size, const uint8_t* bytes) { load_arr(size, bytes); }

namespace {

// Closes a file descriptor when it goes out of scope.
struct FileDescriptor {
    int fd;
    ~FileDescriptor() {
        if (fd >= 0) close_file(fd);
    }
};

}  // namespace

std::vector<uint8_t> read_image_file(const char* path) {
    // Opened without blocking, so that a FIFO at the path cannot hang the
    // caller; only regular files are read.
    const FileDescriptor file{open_file(path, OpenFor::reading)};
    if (file.fd < 0) throw_file_error(errno, "cannot open", path);
    FileType type;
    int64_t file_size;
    if (!file_type_and_size(file.fd, type, file_size)) throw_file_error(errno, "cannot query", path);
    if (type == FileType::directory) throw_file_error(EISDIR, "cannot read", path);
    if (type != FileType::regular) throw std::invalid_argument(std::string("not a regular file: ") + path);
    if (file_size > MAX_FILE_SIZE)
        throw std::invalid_argument(std::string("not an iNES image (") + std::to_string(file_size) +
                                    " bytes, larger than any cartridge): " + path);

    std::vector<uint8_t> buffer(static_cast<size_t>(file_size));
    size_t got = 0;
    while (got < buffer.size()) {
        const int64_t n = read_some(file.fd, buffer.data() + got, buffer.size() - got);
        if (n == 0) break;  // a file that shrank meanwhile is judged by what was read
        if (n < 0) throw_file_error(errno, "cannot read", path);
        got += static_cast<size_t>(n);
    }
    buffer.resize(got);
    return buffer;
}

void ROM::load_file(const char* path) {
    const std::vector<uint8_t> image = read_image_file(path);
    load_arr(image.size(), image.data());
}

void ROM::load_arr(size_t size, const uint8_t* bytes) {
    if (bytes == nullptr) size = 0;
    Header facts;
    const HeaderProblem problem = read_header(bytes, size, int64_t(size), facts);
    if (problem) throw std::invalid_argument(problem_text(problem));

    std::memcpy(header, bytes, HEADER_SIZE);
    loaded = true;
    battery = facts.battery;
    nes2 = facts.nes2;
    mirroring = facts.mirroring;
    prg_size = facts.prg_size;
    chr_size = facts.chr_size;
    submapper = facts.submapper;
    prg_ram_size = facts.prg_ram_size;
    prg_nvram_size = facts.prg_nvram_size;
    chr_ram_size = facts.chr_ram_size;
    chr_nvram_size = facts.chr_nvram_size;
    timing = facts.timing;
    console_type = facts.console_type;
    console_detail = facts.console_detail;
    misc_roms = facts.misc_roms;
    expansion_device = facts.expansion_device;
    has_trainer = facts.trainer;
    if (has_trainer) std::memcpy(trainer, bytes + HEADER_SIZE, TRAINER_SIZE);
    const uint8_t* data = bytes + HEADER_SIZE + (has_trainer ? TRAINER_SIZE : 0);
    prg.assign(data, data + prg_size);
    chr.assign(data + prg_size, data + prg_size + chr_size);

    startup_print("%s\n", battery ? "Battery" : "No Battery");
    mapper = make_mapper(facts.mapper, board_facts());
    const int32_t chr_ram = chr_ram_size + chr_nvram_size;
    chr_ram_pages.clear();
    for (int slot = 0; slot < 8; ++slot) chr_ram_shown[slot] = int16_t(slot);
    if (chr_size == 0 && chr_ram > 8192 && !mapper->own_chr_ram)
        chr_ram_pages.assign(size_t(std::min(chr_ram, MAX_CHR_RAM) / PIECE * PIECE), 0);
    if (!nes2) {
        startup_print("iNES\n");
        startup_print("%i\n", int(header[5]));
    }
}

BoardFacts ROM::board_facts() const {
    BoardFacts facts;
    facts.submapper = submapper;
    facts.prg_size = prg_size;
    facts.chr_size = chr_size;
    facts.chr_ram_size = chr_ram_size + chr_nvram_size;
    facts.prg_ram_size = prg_ram_total();
    facts.prg_nvram_size = prg_nvram_size;
    facts.mirroring = mirroring;
    facts.flags6 = header[6];
    facts.battery = battery;
    facts.nes2 = nes2;
    return facts;
}

uint8_t* ROM::prg_piece(int64_t index) {
    const int32_t pieces = prg_size / PIECE;
    if (pieces <= 0 || prg.size() < size_t(pieces) * PIECE) return blank_bank;
    return prg.data() + size_t(wrap(index, pieces)) * PIECE;
}

uint8_t* ROM::chr_piece(int64_t index) {
    if (chr_size > 0) {
        const int32_t pieces = chr_size / PIECE;
        if (pieces > 0 && chr.size() >= size_t(pieces) * PIECE)
            return chr.data() + size_t(wrap(index, pieces)) * PIECE;
    }
    if (!chr_ram_pages.empty())
        return chr_ram_pages.data() + size_t(wrap(index, int32_t(chr_ram_pages.size() / PIECE))) * PIECE;
    uint8_t* ram = chr_ram != nullptr ? chr_ram : blank_bank;
    return ram + size_t(wrap(index, 8)) * PIECE;
}

uint8_t* ROM::get_prg_bank(int32_t index) { return prg_piece(index); }

uint8_t* ROM::get_chr_bank(int32_t index) { return chr_piece(index); }

namespace {

// The slot of `memory` (of `slots` 1 KB slots) that `dest` starts, or -1.
int slot_at(const uint8_t* memory, int slots, const uint8_t* dest) {
    if (memory == nullptr || dest < memory || dest >= memory + size_t(slots) * 1024) return -1;
    const size_t offset = size_t(dest - memory);
    return offset % 1024 == 0 ? int(offset / 1024) : -1;
}

}  // namespace

void ROM::touch(const uint8_t* at, size_t length) {
    const auto mark = [&](const uint8_t* memory, int first, int slots) {
        if (length == 0 || memory == nullptr || at < memory || at >= memory + size_t(slots) * PIECE) return;
        const size_t offset = size_t(at - memory);
        const size_t end = std::min(offset + length, size_t(slots) * PIECE);
        for (size_t slot = offset / PIECE; slot * PIECE < end; ++slot) touched[first + int(slot)] = 1;
    };
    mark(cpu_memory, 0, CPU_SLOTS);
    mark(ppu_memory, CPU_SLOTS, PPU_SLOTS);
}

void ROM::copy_prg(uint8_t* dest, int32_t first, int32_t pieces) {
    for (int32_t i = 0; i < pieces; ++i) {
        uint8_t* to = dest + size_t(i) * PIECE;
        const uint8_t* from = prg_piece(int64_t(first) + i);
        std::memmove(to, from, PIECE);
        const int slot = slot_at(cpu_memory, CPU_SLOTS, to);
        if (slot < 0) {
            touch(to, PIECE);
            continue;
        }
        held[slot] = from == blank_bank ? SLOT_BYTES : slot_entry(SLOT_PRG, uint32_t((from - prg.data()) / PIECE));
        touched[slot] = from == blank_bank;
    }
}

int32_t ROM::chr_pieces() const {
    if (chr_size > 0) return chr_size / PIECE;
    return chr_ram_pages.empty() ? 8 : int32_t(chr_ram_pages.size() / PIECE);
}

void ROM::copy_chr(uint8_t* dest, int32_t first, int32_t pieces) {
    // Into the pattern tables from CHR-RAM pages: the slots show the pages.
    if (chr_size == 0 && !chr_ram_pages.empty() && chr_ram != nullptr && dest >= chr_ram && dest < chr_ram + 0x2000 &&
        (dest - chr_ram) % PIECE == 0) {
        const int slot = int((dest - chr_ram) / PIECE);
        for (int32_t i = 0; i < pieces && slot + i < 8; ++i) show_chr_ram(chr_ram, slot + i, first + i);
        return;
    }
    for (int32_t i = 0; i < pieces; ++i) {
        uint8_t* to = dest + size_t(i) * PIECE;
        const uint8_t* from = chr_piece(int64_t(first) + i);
        std::memmove(to, from, PIECE);
        const int slot = slot_at(ppu_memory, PPU_SLOTS, to);
        const bool from_rom = chr_size > 0 && from >= chr.data() && from < chr.data() + chr.size();
        if (slot < 0) {
            touch(to, PIECE);
            continue;
        }
        held[CPU_SLOTS + slot] = from_rom ? slot_entry(SLOT_CHR, uint32_t((from - chr.data()) / PIECE)) : SLOT_BYTES;
        touched[CPU_SLOTS + slot] = !from_rom;
    }
}

void ROM::show_chr_ram(uint8_t* patterns, int slot, int32_t page) {
    const int32_t pages = int32_t(chr_ram_pages.size() / PIECE);
    if (pages == 0 || slot < 0 || slot > 7) return;
    page = wrap(page, pages);
    std::memcpy(patterns + slot * PIECE, chr_ram_pages.data() + size_t(page) * PIECE, PIECE);
    touch(patterns + slot * PIECE, PIECE);
    chr_ram_shown[slot] = int16_t(page);
}

void ROM::chr_ram_written(uint8_t* patterns, uint16_t address, uint8_t value) {
    const int slot = (address >> 10) & 7;
    const int16_t page = chr_ram_shown[slot];
    const uint16_t offset = address & 0x3FF;
    chr_ram_pages[size_t(page) * PIECE + offset] = value;
    for (int other = 0; other < 8; ++other)
        if (other != slot && chr_ram_shown[other] == page) {
            patterns[other * PIECE + offset] = value;
            if (patterns == ppu_memory) ppu_stored(uint16_t(other * PIECE));
        }
}

void ROM::state(StateIO& io) {
    // Earlier versions kept no pages: they keep what the slot layout's
    // pattern tables put into them (patterns_loaded).
    if (chr_ram_pages.empty() || io.version < 5) return;
    io.bytes(chr_ram_pages.data(), chr_ram_pages.size());
    int16_t shown[8];
    std::memcpy(shown, chr_ram_shown, sizeof shown);
    io(shown);
    const int32_t pages = int32_t(chr_ram_pages.size() / PIECE);
    for (const int16_t page : shown)
        if (page < 0 || page >= pages) io.refuse("a CHR-RAM page a pattern slot shows does not exist");
    if (!io.loading || io.refusal() != nullptr) return;
    std::memcpy(chr_ram_shown, shown, sizeof shown);
}

void ROM::patterns_loaded(const uint8_t* patterns) {
    if (chr_ram_pages.empty()) return;
    for (int slot = 0; slot < 8; ++slot)
        std::memcpy(chr_ram_pages.data() + size_t(chr_ram_shown[slot]) * PIECE, patterns + slot * PIECE, PIECE);
}

void ROM::reset_mapper() {
    const int32_t number = mapper ? mapper->number : 0;
    mapper = make_mapper(number, board_facts());
}

}  // namespace NES
