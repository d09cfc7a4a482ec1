// Shared set-up of the model tests: a simulated camera of each model's board, the device part on a
// standalone pipeline link, virtual time, and the register trace of everything the device sends.
#pragma once

#include "core/catalog/model_table.h"
#include "models/common/standalone_pipeline.h"
#include "models/kelp1/kelp1.h"
#include "models/kelp2/kelp2.h"
#include "platform/clock.h"
#include "sim/boards/kelp1_board.h"
#include "sim/boards/kelp2_board.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mtest {

using sim::TraceEvent;

// Normalised trace events in the notation of the tests.
inline TraceEvent W(std::uint16_t reg, std::uint16_t value) {
    return {TraceEvent::Write, 0x0B, reg, value};
}
inline TraceEvent S(std::uint16_t address, std::uint16_t value) {
    return {TraceEvent::Sensor, 0x0B, address, value};
}
inline TraceEvent Sl(std::uint16_t ms) {
    return {TraceEvent::Sleep, 0, 0, ms};
}
inline TraceEvent R(std::uint16_t reg) {
    return {TraceEvent::Read, 0x0A, reg, 0};
}
inline TraceEvent P(std::uint8_t request, std::uint16_t wIndex = 0, std::uint16_t wValue = 0) {
    return {TraceEvent::Request, request, wIndex, wValue};
}
// A whole trace built from parts: Trace{...} + Part(...) + ...
using Trace = std::vector<TraceEvent>;
inline Trace operator+(Trace a, const Trace& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// A register value as the trace holds it (16 bits).
inline std::uint16_t U(std::uint32_t v) {
    return static_cast<std::uint16_t>(v);
}

std::string Describe(const TraceEvent& e);
std::string Describe(const std::vector<TraceEvent>& t);

// The trace of one test: the camera's requests and the sleeps of the clock, in the order they happened.
class Recorder {
  public:
    void add(const TraceEvent& e) {
        std::lock_guard<std::mutex> g(m_);
        events_.push_back(e);
    }
    void clear() {
        std::lock_guard<std::mutex> g(m_);
        events_.clear();
    }
    // The trace with bridge pairs folded into sensor writes.
    std::vector<TraceEvent> take() {
        std::lock_guard<std::mutex> g(m_);
        std::vector<TraceEvent> t = sim::FoldBridgePairs(events_);
        events_.clear();
        return t;
    }

  private:
    std::mutex m_;
    std::vector<TraceEvent> events_;
};

// Virtual time whose sleeps also go into a trace.
class RecordingClock final : public plat::Clock {
  public:
    RecordingClock(plat::VirtualClock& v, Recorder& r) : v_(v), r_(r) {}
    std::uint32_t tickCount() override { return v_.tickCount(); }
    std::int64_t perfCounter() override { return v_.perfCounter(); }
    std::int64_t perfFrequency() override { return v_.perfFrequency(); }
    void sleep(std::uint32_t ms) override {
        r_.add(TraceEvent{TraceEvent::Sleep, 0, 0, static_cast<std::uint16_t>(ms)});
        v_.advance(ms);
    }
    bool isVirtual() const override { return true; }
    plat::VirtualClock& virtualClock() { return v_; }

  private:
    plat::VirtualClock& v_;
    Recorder& r_;
};

// The models of both lines.
enum class Line { Kelp1V3, Kelp1Old, Kelp2 };
struct ModelCase {
    const char* name;
    std::uint16_t pid;
    Line line;
    bool mono;
};
inline const ModelCase kModels[] = {
    {"CKelp1CV3", 0x11EA, Line::Kelp1V3, false}, {"CKelp1CV3 USB2", 0x11EB, Line::Kelp1V3, false},
    {"CKelp1MV3", 0x11F6, Line::Kelp1V3, true},  {"CKelp1MV3 USB2", 0x11F7, Line::Kelp1V3, true},
    {"CKelp1C", 0x106B, Line::Kelp1Old, false},  {"CKelp1C USB2", 0x1075, Line::Kelp1Old, false},
    {"CKelp1M", 0x106D, Line::Kelp1Old, true},   {"CKelp1M USB2", 0x1076, Line::Kelp1Old, true},
    {"CKelp2C", 0x1249, Line::Kelp2, false},     {"CKelp2C USB2", 0x124A, Line::Kelp2, false},
    {"CKelp2M", 0x124D, Line::Kelp2, true},      {"CKelp2M USB2", 0x124E, Line::Kelp2, true},
};
inline const ModelCase& Model(const char* name) {
    for (const ModelCase& m : kModels)
        if (std::string(m.name) == name) return m;
    throw std::runtime_error(name);
}

// One camera: its simulated board, its pipeline link and its device part.
struct Rig {
    Rig(const ModelCase& m, const ModelInfo* i) : model(m), info(i) {}
    const ModelCase& model;
    const ModelInfo* info;
    sim::SimCamera* cam = nullptr;
    std::shared_ptr<sim::Kelp1Board> kelp1Board;
    std::shared_ptr<sim::Kelp2Board> kelp2Board;
    std::unique_ptr<StandalonePipeline> link;
    std::unique_ptr<CSonyModel> dev;
};

class ModelTest : public ::testing::Test {
  protected:
    plat::VirtualClock vclock{100000};
    Recorder trace;
    RecordingClock clock{vclock, trace};
    plat::ScopedClock useClock{clock};
    sim::SimHost host;
    sim::ScopedHost useHost{host};

    // A camera of `model` with its device part (not opened).
    Rig& make(const ModelCase& model, std::uint16_t fpgaVersion = 0);
    // make, open and clear the trace.
    Rig& opened(const ModelCase& model, std::uint16_t fpgaVersion = 0);
    // opened, started at `resolution`, trace cleared.
    Rig& started(const ModelCase& model, int resolution = 0, std::uint16_t fpgaVersion = 0);

    std::vector<std::unique_ptr<Rig>> rigs_;
};

// True when `expected` occurs in `trace` in order (other events may lie between); on failure the message
// names the first event not found.
::testing::AssertionResult InOrder(const std::vector<TraceEvent>& trace,
                                   const std::vector<TraceEvent>& expected);
// The events of kinds Write and Sensor whose register lies in one of the ranges.
std::vector<TraceEvent> Only(const std::vector<TraceEvent>& trace, std::initializer_list<std::uint16_t> regs);

// A frame slot with its own buffer.
struct OwnedSlot {
    std::vector<std::uint8_t> storage;
    FrameSlot slot;
    explicit OwnedSlot(std::uint32_t bytes, std::uint8_t pixelFormat = 0) : storage(bytes) {
        slot.buffer = storage.data();
        slot.capacity = bytes;
        slot.pixelFormat = pixelFormat;
    }
};

} // namespace mtest
