// The whole-catalog walk: every product id of a catalog row whose driver is built in gets a simulated camera
// on its model's board, which is found by the enumeration, opened as an application opens it (OpenInternal),
// streamed through the whole image pipeline to a data callback at the row's smallest preview resolution and
// closed. The test of the whole catalog and the demo's "--model all" both walk with it.
#pragma once

#include "core/catalog/model_table.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

struct RowWalk {
    std::size_t row = 0;
    bool hasDriver = false;              // the row's factory is built in
    bool streamed = false;               // every product id of the row streamed the frames asked for
    std::uint32_t resolution = 0;        // preview index streamed
    std::uint32_t width = 0, height = 0; // of the last frame delivered
    int frames = 0;                      // delivered for the last product id
    std::string failure;                 // what went wrong first, empty when streamed or without a driver
};

// The preview resolution of a row with the fewest pixels.
std::uint32_t SmallestResolution(const ModelInfo& info);

// Walks one registered row: `frames` frames from each of its product ids, waiting at most `timeoutSeconds`
// for each frame. A row without a driver is only reported.
RowWalk WalkCatalogRow(std::size_t row, int frames, int timeoutSeconds = 30);

// One line describing the result: row, name, product ids, and what was streamed or what failed.
std::string DescribeRowWalk(const RowWalk& w);

} // namespace sim
