// One row per board: its iNES number, name, factory, the CPU addresses it
// watches, its counter and the PPU events it wants. make_mapper, the CPU's
// write path, the PPU and Python's list of boards all read this table.
#include "registry.h"

#include "../glob_const.h"
#include "boards.h"

namespace NES {

namespace {

template <class Board>
std::unique_ptr<Mapper> make(const BoardFacts&) {
    return std::make_unique<Board>();
}

template <class Board>
std::unique_ptr<Mapper> make_with(const BoardFacts& facts) {
    return std::make_unique<Board>(facts);
}

template <class Board, bool flag>
std::unique_ptr<Mapper> make_flagged(const BoardFacts&) {
    return std::make_unique<Board>(flag);
}

template <bool mapper227>
std::unique_ptr<Mapper> make_multicart1200(const BoardFacts& facts) {
    return std::make_unique<Multicart1200>(facts, mapper227);
}

template <BandaiFCG::Kind kind>
std::unique_ptr<Mapper> make_fcg(const BoardFacts& facts) {
    return std::make_unique<BandaiFCG>(facts, kind);
}

template <int number>
std::unique_ptr<Mapper> make_vrc(const BoardFacts& facts) {
    return std::make_unique<VRC2_4>(number, facts);
}

using C = Mapper::Counter;
constexpr uint32_t NONE = 0x10000;
constexpr uint8_t FETCHES = BoardRow::FETCHES;
constexpr uint8_t PPU_WRITES = BoardRow::PPU_WRITES;
constexpr uint8_t MIRRORING = BoardRow::MIRRORING;
constexpr uint8_t IRQ_ENDS_WHEN_TAKEN = BoardRow::IRQ_ENDS_WHEN_TAKEN;
constexpr uint8_t TILES = BoardRow::TILES;
constexpr uint8_t PLAIN_RAM_WRITES = BoardRow::PLAIN_RAM_WRITES;
constexpr uint8_t REGISTER_READS = BoardRow::REGISTER_READS;
constexpr uint8_t ROM_NAMETABLES = BoardRow::ROM_NAMETABLES;

}  // namespace

const BoardRow BOARDS[] = {
    // number, name, factory, watched from, banks from, counter, traits
    {0, "NROM", make<NROM>, NONE, 0x8000, C::none, 0},
    {1, "MMC1", make_with<MMC1>, 0x6000, 0x8000, C::none, PPU_WRITES | MIRRORING | PLAIN_RAM_WRITES},
    {2, "UxROM", make_with<UxROM>, 0x8000, 0x8000, C::none, 0},
    {3, "CNROM", make_with<CNROM>, 0x8000, 0x8000, C::none, 0},
    {4, "MMC3", make_with<MMC3>, 0x6000, 0x8000, C::a12, MIRRORING},
    {5, "MMC5", make_with<MMC5>, 0x5000, 0x5000, C::lines,
     PPU_WRITES | MIRRORING | TILES | PLAIN_RAM_WRITES | REGISTER_READS},
    {7, "AxROM", make_with<AxROM>, 0x8000, 0x8000, C::none, MIRRORING},
    {9, "MMC2", make_flagged<MMC2_4, false>, 0xA000, 0x8000, C::none, FETCHES | MIRRORING},
    {10, "MMC4", make_flagged<MMC2_4, true>, 0xA000, 0x8000, C::none, FETCHES | MIRRORING},
    {11, "Color Dreams", make<ColorDreams>, 0x8000, 0x8000, C::none, 0},
    {13, "CPROM", make_with<CPROM>, 0x8000, 0x8000, C::none, PPU_WRITES},
    {15, "K-1029 (100-in-1)", make<K1029>, 0x8000, 0x8000, C::none, MIRRORING},
    {16, "Bandai FCG", make_fcg<BandaiFCG::Kind::fcg16>, 0x6000, 0x6000, C::cycles, MIRRORING},
    {18, "Jaleco SS88006", make<JalecoSS88006>, 0x6000, 0x8000, C::cycles, MIRRORING | PLAIN_RAM_WRITES},
    {19, "Namco 163", make_with<Namco163>, 0x4800, 0x4800, C::cycles,
     PPU_WRITES | MIRRORING | PLAIN_RAM_WRITES | REGISTER_READS | ROM_NAMETABLES},
    {21, "VRC4", make_vrc<21>, 0x8000, 0x8000, C::cycles, MIRRORING},
    {22, "VRC2", make_vrc<22>, 0x8000, 0x8000, C::none, MIRRORING},
    {23, "VRC2/VRC4", make_vrc<23>, 0x8000, 0x8000, C::cycles, MIRRORING},
    {24, "VRC6", make_flagged<VRC6, false>, 0x6000, 0x8000, C::cycles, MIRRORING},
    {25, "VRC2/VRC4", make_vrc<25>, 0x8000, 0x8000, C::cycles, MIRRORING},
    {26, "VRC6 (A0 and A1 swapped)", make_flagged<VRC6, true>, 0x6000, 0x8000, C::cycles, MIRRORING},
    {28, "Action 53", make_with<Action53>, 0x5000, 0x5000, C::none, PPU_WRITES | MIRRORING},
    {30, "UNROM 512", make_with<UNROM512>, 0x8000, 0x8000, C::none, PPU_WRITES | MIRRORING},
    {31, "NSF-style 4 KB banks", make<NSFBoard>, 0x5000, 0x5000, C::none, 0},
    {32, "Irem G-101", make_with<IremG101>, 0x8000, 0x8000, C::none, MIRRORING},
    {33, "Taito TC0190", make_flagged<TaitoTC0190, false>, 0x8000, 0x8000, C::none, MIRRORING},
    {34, "BNROM / NINA-001", make_with<BNROM_NINA001>, 0x7FFD, 0x7FFD, C::none, 0},
    {40, "NTDEC 2722", make<NTDEC2722>, 0x8000, 0x8000, C::dots, IRQ_ENDS_WHEN_TAKEN},
    {41, "Caltron 6-in-1", make<Caltron>, 0x6000, 0x6000, C::none, MIRRORING},
    {46, "Rumble Station", make<RumbleStation>, 0x6000, 0x6000, C::none, 0},
    {48, "Taito TC0690", make_flagged<TaitoTC0190, true>, 0x8000, 0x8000, C::lines, MIRRORING},
    {57, "GK multicart", make<GKMulticart>, 0x8000, 0x8000, C::none, MIRRORING},
    {58, "NROM/CNROM multicart", make<NROMMulticart>, 0x8000, 0x8000, C::none, MIRRORING},
    {64, "RAMBO-1", make<RAMBO1>, 0x8000, 0x8000, C::lines | C::cycles, MIRRORING},
    {65, "Irem H3001", make<IremH3001>, 0x8000, 0x8000, C::cycles, MIRRORING},
    {66, "GxROM", make<GxROM>, 0x8000, 0x8000, C::none, 0},
    {67, "Sunsoft-3", make<Sunsoft3>, 0x8000, 0x8000, C::cycles, MIRRORING},
    {68, "Sunsoft-4", make<Sunsoft4>, 0x6000, 0x8000, C::none, MIRRORING | ROM_NAMETABLES},
    {69, "Sunsoft FME-7", make<FME7>, 0x6000, 0x8000, C::cycles, MIRRORING},
    {70, "Bandai 74161/7432", make_flagged<BandaiDiscrete, false>, 0x8000, 0x8000, C::none, 0},
    {71, "Camerica BF909x", make_with<Camerica>, 0x8000, 0x8000, C::none, MIRRORING},
    {72, "Jaleco JF-17", make_flagged<JalecoJF17, false>, 0x8000, 0x8000, C::none, 0},
    {73, "VRC3", make<VRC3>, 0x8000, 0x8000, C::cycles, 0},
    {75, "VRC1", make<VRC1>, 0x8000, 0x8000, C::none, MIRRORING},
    {76, "Namco 3446", make<Namco3446>, 0x8000, 0x8000, C::none, 0},
    {77, "Irem (Napoleon Senki)", make<Irem77>, 0x8000, 0x8000, C::none, 0},
    {78, "Irem 74HC161/32", make_with<Irem78>, 0x8000, 0x8000, C::none, MIRRORING},
    {79, "NINA-03/06", make<NINA03_06>, 0x4100, 0x4100, C::none, 0},
    {80, "Taito X1-005", make_flagged<TaitoX1005, false>, 0x6000, 0x7EF0, C::none, MIRRORING},
    {82, "Taito X1-017", make<TaitoX1017>, 0x6000, 0x7EF0, C::none, MIRRORING},
    {85, "VRC7", make_with<VRC7>, 0x6000, 0x8000, C::cycles, MIRRORING},
    {86, "Jaleco JF-13", make<Jaleco86>, 0x6000, 0x6000, C::none, 0},
    {87, "Jaleco J87", make<Jaleco87>, 0x6000, 0x6000, C::none, 0},
    {88, "Namco 3433", make_flagged<Namco3433, false>, 0x8000, 0x8000, C::none, 0},
    {89, "Sunsoft-2 (Sunsoft-3 board)", make_flagged<Sunsoft2, true>, 0x8000, 0x8000, C::none, MIRRORING},
    {92, "Jaleco JF-19", make_flagged<JalecoJF17, true>, 0x8000, 0x8000, C::none, 0},
    {93, "Sunsoft-2 (Sunsoft-3R board)", make_flagged<Sunsoft2, false>, 0x8000, 0x8000, C::none, 0},
    {94, "UN1ROM", make<UN1ROM>, 0x8000, 0x8000, C::none, 0},
    {95, "Namco 3425", make<Namco3425>, 0x8000, 0x8000, C::none, MIRRORING},
    {97, "Irem TAM-S1", make<IremTamS1>, 0x8000, 0x8000, C::none, MIRRORING},
    {105, "NES-EVENT", make_with<NESEvent>, 0x6000, 0x8000, C::cycles, PPU_WRITES | MIRRORING | PLAIN_RAM_WRITES},
    {107, "Magic Dragon", make<MagicDragon>, 0x8000, 0x8000, C::none, 0},
    {111, "GTROM (Cheapocabra)", make_with<GTROM>, 0x5000, 0x5000, C::none, PPU_WRITES},
    {112, "NTDEC / Asder", make<NTDEC112>, 0x8000, 0x8000, C::none, MIRRORING},
    {113, "HES NTD-8", make<HesNTD8>, 0x4100, 0x4100, C::none, MIRRORING},
    {118, "TxSROM", make_with<TxSROM>, 0x6000, 0x8000, C::a12, MIRRORING},
    {119, "TQROM", make_with<TQROM>, 0x6000, 0x8000, C::a12, PPU_WRITES | MIRRORING},
    {140, "Jaleco J11/J14", make<Jaleco140>, 0x6000, 0x6000, C::none, 0},
    {152, "Bandai 74161/7432 (one-screen)", make_flagged<BandaiDiscrete, true>, 0x8000, 0x8000, C::none, MIRRORING},
    {153, "Bandai LZ93D50 with 8 KB RAM", make_fcg<BandaiFCG::Kind::ram153>, 0x6000, 0x8000, C::cycles,
     MIRRORING | PLAIN_RAM_WRITES},
    {154, "Namco 3453", make_flagged<Namco3433, true>, 0x8000, 0x8000, C::none, MIRRORING},
    {155, "MMC1A", make_with<MMC1A>, 0x6000, 0x8000, C::none, PPU_WRITES | MIRRORING | PLAIN_RAM_WRITES},
    {159, "Bandai LZ93D50 with 24C01", make_fcg<BandaiFCG::Kind::eeprom159>, 0x6000, 0x8000, C::cycles, MIRRORING},
    {180, "UNROM (fixed first bank)", make<UNROM180>, 0x8000, 0x8000, C::none, 0},
    {184, "Sunsoft-1", make<Sunsoft1>, 0x6000, 0x6000, C::none, 0},
    {185, "CNROM with CHR protection", make_with<CNROM185>, 0x8000, 0x8000, C::none, 0},
    {200, "NROM-128 multicart", make_with<NROM128Multicart>, 0x8000, 0x8000, C::none, MIRRORING},
    {201, "NROM-256 multicart", make<NROM256Multicart>, 0x8000, 0x8000, C::none, 0},
    {202, "150-in-1", make<Multicart150>, 0x8000, 0x8000, C::none, MIRRORING},
    {203, "35-in-1", make<Multicart35>, 0x8000, 0x8000, C::none, 0},
    {206, "Namco 108", make<Namco108>, 0x8000, 0x8000, C::none, 0},
    {207, "Taito X1-005 (nametables by CHR bank)", make_flagged<TaitoX1005, true>, 0x6000, 0x7EF0, C::none, MIRRORING},
    {210, "Namco 175/340", make_with<Namco175_340>, 0x6000, 0x8000, C::none, MIRRORING},
    {218, "Magic Floor (CIRAM as CHR)", make_with<MagicFloor>, NONE, 0x8000, C::none, PPU_WRITES | MIRRORING},
    {225, "64-in-1", make<Multicart64>, 0x5800, 0x8000, C::none, MIRRORING | REGISTER_READS},
    {226, "76-in-1", make<Multicart76>, 0x8000, 0x8000, C::none, MIRRORING},
    {227, "1200-in-1", make_multicart1200<true>, 0x8000, 0x8000, C::none, MIRRORING},
    {228, "Action 52", make<Action52>, 0x8000, 0x8000, C::none, MIRRORING},
    {229, "31-in-1", make<Multicart31>, 0x8000, 0x8000, C::none, MIRRORING},
    {231, "20-in-1", make<Multicart20>, 0x8000, 0x8000, C::none, MIRRORING},
    {232, "Camerica BF9096", make_with<Camerica232>, 0x8000, 0x8000, C::none, 0},
    {233, "42-in-1 (Reset-switched halves)", make<Multicart42>, 0x8000, 0x8000, C::none, MIRRORING},
    {240, "Mapper 240 (Jing Ke Xin Zhuan)", make<Mapper240>, 0x4020, 0x4020, C::none, 0},
    {241, "BxROM with PRG-RAM", make<BxROMWram>, 0x8000, 0x8000, C::none, 0},
    {242, "Wai Xing Zhan Shi (512 KB 1200-in-1)", make_multicart1200<false>, 0x8000, 0x8000, C::none, MIRRORING},
    {243, "Sachen SA-020A", make<SachenSA020A>, 0x4100, 0x4100, C::none, MIRRORING | REGISTER_READS},
    {245, "Waixing F003 (MMC3)", make_with<WaixingF003>, 0x6000, 0x8000, C::a12, MIRRORING},
    {246, "G0151-1 (Feng Shen Bang)", make<FongShenBang>, 0x6000, 0x6000, C::none, 0},
};
const size_t BOARD_COUNT = sizeof BOARDS / sizeof BOARDS[0];

const BoardRow* find_board(int32_t number) {
    for (const BoardRow& row : BOARDS)
        if (row.number == number) return &row;
    return nullptr;
}

namespace {

// Common boards without a row, named so that a cartridge can say what it needs.
struct NamedBoard {
    int32_t number;
    const char* name;
};
constexpr NamedBoard NOT_RUN[] = {
    {157, "Bandai Datach"},
};

}  // namespace

const char* board_name(int32_t number) {
    if (const BoardRow* row = find_board(number)) return row->name;
    for (const NamedBoard& board : NOT_RUN)
        if (board.number == number) return board.name;
    return "unknown board";
}

std::unique_ptr<Mapper> make_mapper(int32_t number, const BoardFacts& facts) {
    const BoardRow* row = find_board(number);
    if (row == nullptr) {
        startup_print("UNRECOGNIZED MAPPER!\n");
        return std::make_unique<DEFAULT_MAPPER>(number);
    }
    std::unique_ptr<Mapper> board = row->make(facts);
    board->number = row->number;
    board->watched_from = row->watched_from;
    board->banks_from = row->banks_from;
    board->counter = row->counter;
    board->clocked = row->counter != C::none;
    board->watches_fetches = (row->traits & FETCHES) != 0;
    board->watches_ppu_writes = (row->traits & PPU_WRITES) != 0;
    board->irq_ends_when_taken = (row->traits & IRQ_ENDS_WHEN_TAKEN) != 0;
    board->draws_tiles = (row->traits & TILES) != 0;
    board->plain_ram_writes = (row->traits & PLAIN_RAM_WRITES) != 0;
    if (row->traits & REGISTER_READS) board->reads_from = row->watched_from;
    board->rom_nametables = (row->traits & ROM_NAMETABLES) != 0;
    return board;
}

}  // namespace NES
