// The whole-catalog walk: every product id of a catalog row whose driver is built in gets a simulated camera
// on its model's board, which is found by the enumeration, opened as an application opens it (OpenInternal),
// streamed through the whole image pipeline to a data callback at the row's smallest preview resolution and
// closed. The test of the whole catalog and the demo's "--model all" both walk with it.
#pragma once

#include "camera/enum/enum_device.h"
#include "camera/velkor_types.h"
#include "core/catalog/model_table.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace sim {

// What a camera's data callback received: how many frames, and the size of the last.
class FrameCounter {
  public:
    // The data callback; `ctx` is the counter.
    static void OnFrame(const void* data, const VelkorFrameInfo* info, std::int32_t, void* ctx);
    // Waits until `n` frames in all have arrived; false after `timeout`.
    bool WaitFor(int n, std::chrono::milliseconds timeout);
    // Waits for `n` more frames than have arrived; false after `timeout`.
    bool WaitForMore(int n, std::chrono::milliseconds timeout);
    int Frames();
    VelkorFrameInfo Info(); // of the last frame

  private:
    std::mutex m_;
    std::condition_variable cv_;
    int frames_ = 0;
    VelkorFrameInfo info_{};
};

struct RowWalk {
    std::size_t row = 0;
    bool hasDriver = false;              // the row's factory is built in
    bool streamed = false;               // every product id of the row streamed the frames asked for
    std::uint32_t resolution = 0;        // preview index streamed
    std::uint32_t width = 0, height = 0; // of the last frame delivered
    int frames = 0;                      // delivered for the last product id
    std::string failure;                 // what went wrong first, empty when streamed or without a driver
};

class SimCamera;

// The entry the enumeration lists for a simulated camera (false when it lists none).
bool FindEnumerated(const SimCamera& camera, DeviceEntry* entry);

// The preview resolution of a row with the fewest pixels.
std::uint32_t SmallestResolution(const ModelInfo& info);

// Walks one registered row: `frames` frames from each of its product ids, waiting at most `timeoutSeconds`
// for each frame. A row without a driver is only reported.
RowWalk WalkCatalogRow(std::size_t row, int frames, int timeoutSeconds = 30);

// One line describing the result: row, name, product ids, and what was streamed or what failed.
std::string DescribeRowWalk(const RowWalk& w);

} // namespace sim
