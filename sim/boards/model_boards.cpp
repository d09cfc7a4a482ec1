/*
 * Finds the simulated board for a product id in two steps. ChoiceFor looks the id up in the model
 * table and matches the row's factory name to a Choice; Add then switches on that Choice and calls
 * the board's own function. HasModelBoard and both forms of AddModelCamera go through ChoiceFor,
 * so they agree on which ids have a board. No state is kept here: a camera is made in the host the
 * caller passes.
 */
#include "sim/boards/model_boards.h"

#include "core/catalog/model_table.h"
#include "sim/boards/cmos_board.h"
#include "sim/boards/dune_board.h"
#include "sim/boards/kelp1_board.h"
#include "sim/boards/kelp2_board.h"
#include "sim/boards/sorrel_board.h"

#include <string_view>

namespace sim {

namespace {

// A new value also needs a case in Add: without one the default there returns null while
// HasModelBoard already answers true.
enum class BoardOf { None, Kelp1V3, Kelp1Old, Kelp2, Sorrel, Dune, Cmos1280, Yarrow2M, Yarrow2C, Yarrow1CX };
// ChoiceFor fills this by position, so a field put in the middle would shift the values of its
// braced lists. Fields left out of a list keep the defaults below.
struct Choice {
    BoardOf board = BoardOf::None;
    bool mono = false;
    bool gated = false;         // Cmos1280: output switched by request 0x22 (trigger-capable firmware)
    std::uint16_t revision = 0; // FPGA version or board revision
    std::uint32_t bayer = 1;    // Cmos1280: the colour sensor's mosaic
    SorrelFamily sorrel =
        SorrelFamily::Sorrel1; // Sorrel: the board's dialect (revision holds the ready code)
};

// The Sorrel models: board dialect, monochrome sensor, ready code.
struct SorrelChoice {
    std::string_view factory;
    SorrelFamily family;
    bool mono;
    std::uint16_t readyCode;
};
// Names are compared whole, so an entry must spell the factory exactly as the model table does, or
// its model ends up with no board.
constexpr SorrelChoice kSorrels[] = {
    {"ImplSorrel1CV2::Create", SorrelFamily::Sorrel1, false, 0x230B},
    {"ImplSorrel1MV2::Create", SorrelFamily::Sorrel1, true, 0x230B},
    {"ImplSorrel1M::Create", SorrelFamily::Sorrel1, true, 0x230B},
    {"ImplSorrel1C::Create", SorrelFamily::Sorrel1, false, 0x230B},
    {"ImplSorrel2C::Create", SorrelFamily::Sorrel2C, false, 0x224A},
    {"ImplSorrel3C::Create", SorrelFamily::Sorrel3C, false, 0x385A},
    {"ImplSorrel4M::Create", SorrelFamily::Sorrel4, true, 0x290A},
    {"ImplSorrel4C::Create", SorrelFamily::Sorrel4, false, 0x290A},
    {"ImplSorrel5M::Create", SorrelFamily::Sorrel5, true, 0x287A},
    {"ImplSorrel5C::Create", SorrelFamily::Sorrel5, false, 0x287A},
};

Choice ChoiceFor(std::uint16_t pid) {
    const ModelTableEntry* row = FindModelByProductId(pid);
    const char* factory = row ? ModelFactoryName(ModelRowIndex(row)) : nullptr;
    // Both an id without a table row and a row without a factory end here, with the board left at
    // None.
    if (!factory) return {};
    const std::string_view f = factory;
    if (f == "ImplKelp1CV3::Create") return {BoardOf::Kelp1V3, false, false, 0x300};
    if (f == "ImplKelp1MV3::Create") return {BoardOf::Kelp1V3, true, false, 0x300};
    // The revision stays 0, so the older board gets FPGA version 0 unless the caller gives
    // another.
    if (f == "ImplKelp1C::Create") return {BoardOf::Kelp1Old, false};
    if (f == "ImplKelp1M::Create") return {BoardOf::Kelp1Old, true};
    if (f == "ImplKelp2C::Create") return {BoardOf::Kelp2, false, false, 0x102};
    if (f == "ImplKelp2M::Create") return {BoardOf::Kelp2, true, false, 0x102};
    // The 1 in the list is the default mosaic, written out only to reach the family field behind
    // it.
    for (const SorrelChoice& s : kSorrels)
        if (f == s.factory) return {BoardOf::Sorrel, s.mono, false, s.readyCode, 1, s.family};
    if (f == "ImplUlmo1M::Create") return {BoardOf::Cmos1280, true, false};
    if (f == "ImplUlmo1MV3::Create") return {BoardOf::Cmos1280, true, true};
    // The last 0 is the mosaic; the Yarrow1C below uses the same board but keeps the default 1.
    if (f == "ImplUlmo1C::Create" || f == "ImplUlmo1CV2::Create")
        return {BoardOf::Cmos1280, false, false, 0, 0};
    if (f == "ImplUlmo1CV3::Create") return {BoardOf::Cmos1280, false, true, 0, 0};
    if (f == "ImplYarrow1M::Create") return {BoardOf::Cmos1280, true, true};
    if (f == "ImplYarrow1C::Create") return {BoardOf::Cmos1280, false, true};
    if (f == "ImplYarrow2M::Create") return {BoardOf::Yarrow2M, true};
    // The factory name does not settle the generation here, so the product id does: 0x1367 gets
    // 0x300, which Add turns into the newer board kind.
    if (f == "ImplYarrow2C::Create")
        return {BoardOf::Yarrow2C, false, false, static_cast<std::uint16_t>(pid == 0x1367 ? 0x300 : 0)};
    if (f == "ImplYarrow1CX::Create") return {BoardOf::Yarrow1CX, false};
    // The Kelp3, Kelp4 and Dune models share one board; its model follows from the product id.
    for (const char* dune : {"ImplKelp3C::Create", "ImplKelp3M::Create", "ImplKelp4C::Create",
                             "ImplDune1C::Create", "ImplDune1M::Create", "ImplDune2C::Create"})
        if (f == dune) return {BoardOf::Dune, false};
    return {};
}

// The revision goes out as the FPGA version for the Kelp boards and as the ready code for the
// Sorrel boards. The Dune and Cmos1280 calls do not take it, so a revision given by the caller
// changes nothing there.
SimCamera* Add(SimHost& host, std::uint16_t pid, const Choice& c) {
    switch (c.board) {
    case BoardOf::Kelp1V3:
        return &AddKelp1Camera(host, pid, true, c.mono, c.revision);
    case BoardOf::Kelp1Old:
        return &AddKelp1Camera(host, pid, false, c.mono, c.revision);
    case BoardOf::Kelp2:
        return &AddKelp2Camera(host, pid, c.mono, c.revision);
    case BoardOf::Sorrel:
        return &AddSorrelCamera(host, pid, c.sorrel, c.mono, c.revision);
    case BoardOf::Dune:
        return &AddDuneCamera(host, pid);
    case BoardOf::Cmos1280:
        // A monochrome sensor is passed as 4, whatever mosaic the Choice holds.
        return &AddCmos1280Camera(host, pid, c.mono ? 4 : c.bayer, c.gated);
    case BoardOf::Yarrow2M:
        return &AddYarrowSonyCamera(host, pid, YarrowBoardKind::Yarrow2M, c.revision);
    case BoardOf::Yarrow2C:
        // The limit is inclusive: 0x300 gives the newer kind, 0x2FF the older one.
        return &AddYarrowSonyCamera(
            host, pid, c.revision >= 0x300 ? YarrowBoardKind::Yarrow2CNew : YarrowBoardKind::Yarrow2C,
            c.revision);
    case BoardOf::Yarrow1CX:
        return &AddYarrowSonyCamera(host, pid, YarrowBoardKind::Yarrow1CX, c.revision);
    default:
        return nullptr;
    }
}

} // namespace

bool HasModelBoard(std::uint16_t pid) {
    return ChoiceFor(pid).board != BoardOf::None;
}

SimCamera* AddModelCamera(SimHost& host, std::uint16_t pid) {
    return Add(host, pid, ChoiceFor(pid));
}

// Only the revision is replaced, after the board is chosen. For a Sorrel model that field is the
// ready code, so the caller must pass a ready code there and not a version.
SimCamera* AddModelCamera(SimHost& host, std::uint16_t pid, std::uint16_t revision) {
    Choice c = ChoiceFor(pid);
    c.revision = revision;
    return Add(host, pid, c);
}

} // namespace sim
