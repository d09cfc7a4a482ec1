#include "sim/boards/model_boards.h"

#include "core/catalog/model_table.h"
#include "sim/boards/dune_board.h"
#include "sim/boards/kelp1_board.h"
#include "sim/boards/kelp2_board.h"
#include "sim/boards/sorrel_board.h"

#include <string_view>

namespace sim {

namespace {

enum class BoardOf { None, Kelp1V3, Kelp1Old, Kelp2, Sorrel, Dune };
struct Choice {
    BoardOf board = BoardOf::None;
    bool mono = false;
    SorrelFamily sorrel = SorrelFamily::Sorrel1;
    std::uint16_t readyCode = 0;
};

// The Sorrel models: board dialect, monochrome sensor, ready code.
struct SorrelChoice {
    std::string_view factory;
    SorrelFamily family;
    bool mono;
    std::uint16_t readyCode;
};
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
    if (!factory) return {};
    const std::string_view f = factory;
    if (f == "ImplKelp1CV3::Create") return {BoardOf::Kelp1V3, false};
    if (f == "ImplKelp1MV3::Create") return {BoardOf::Kelp1V3, true};
    if (f == "ImplKelp1C::Create") return {BoardOf::Kelp1Old, false};
    if (f == "ImplKelp1M::Create") return {BoardOf::Kelp1Old, true};
    if (f == "ImplKelp2C::Create") return {BoardOf::Kelp2, false};
    if (f == "ImplKelp2M::Create") return {BoardOf::Kelp2, true};
    for (const SorrelChoice& s : kSorrels)
        if (f == s.factory) return {BoardOf::Sorrel, s.mono, s.family, s.readyCode};
    // The Kelp3, Kelp4 and Dune models share one board; its model follows from the product id.
    for (const char* dune : {"ImplKelp3C::Create", "ImplKelp3M::Create", "ImplKelp4C::Create",
                             "ImplDune1C::Create", "ImplDune1M::Create", "ImplDune2C::Create"})
        if (f == dune) return {BoardOf::Dune, false};
    return {};
}

} // namespace

bool HasModelBoard(std::uint16_t pid) {
    return ChoiceFor(pid).board != BoardOf::None;
}

SimCamera* AddModelCamera(SimHost& host, std::uint16_t pid) {
    const Choice c = ChoiceFor(pid);
    switch (c.board) {
    case BoardOf::Kelp1V3:
        return &AddKelp1Camera(host, pid, true, c.mono, 0x300);
    case BoardOf::Kelp1Old:
        return &AddKelp1Camera(host, pid, false, c.mono, 0);
    case BoardOf::Kelp2:
        return &AddKelp2Camera(host, pid, c.mono, 0x102);
    case BoardOf::Sorrel:
        return &AddSorrelCamera(host, pid, c.sorrel, c.mono, c.readyCode);
    case BoardOf::Dune:
        return &AddDuneCamera(host, pid);
    default:
        return nullptr;
    }
}

} // namespace sim
