#include "sim/boards/model_boards.h"

#include "core/catalog/model_table.h"
#include "sim/boards/dune_board.h"
#include "sim/boards/kelp1_board.h"
#include "sim/boards/kelp2_board.h"

#include <string_view>

namespace sim {

namespace {

enum class BoardOf { None, Kelp1V3, Kelp1Old, Kelp2, Dune };
struct Choice {
    BoardOf board = BoardOf::None;
    bool mono = false;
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
    case BoardOf::Dune:
        return &AddDuneCamera(host, pid);
    default:
        return nullptr;
    }
}

} // namespace sim
