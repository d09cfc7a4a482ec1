// Shared set-up of the transport tests: a virtual clock, a simulated device namespace, model records.
#pragma once

#include "core/catalog/model_info.h"
#include "core/usb/usb_device.h"
#include "platform/clock.h"
#include "sim/sim_camera.h"
#include "tests/support/watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace usbtest {

// A model record for the device layer: flags and one 1280 x 960 resolution.
struct TestModel {
    ModelInfo record{};
    std::uint64_t& flags = record.flags;
    Resolution* res = record.res;
    TestModel() {
        record.previewCount = 1;
        record.res[0] = {1280, 960};
    }
    const ModelInfo* info() const { return &record; }
};

// The scrambling key worked out step by step from the nonce and the two masks.
inline std::uint16_t keyByHand(std::uint16_t nonce) {
    unsigned k = nonce ^ usbproto::kScrambleMaskA;
    k = ((k << 4) | (k >> 12)) & 0xFFFF;
    k ^= usbproto::kScrambleMaskB;
    return static_cast<std::uint16_t>(((k & 0xFF) << 8) | (k >> 8));
}

// Moves virtual time forward in small steps while a call waits on it.
class TimeDriver {
  public:
    explicit TimeDriver(plat::VirtualClock& c, std::uint32_t stepMs = 5) : clock_(c) {
        thread_ = std::thread([this, stepMs] {
            while (!stop_) {
                clock_.advance(stepMs);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    ~TimeDriver() {
        stop_ = true;
        lvxtest::Join(thread_, "the virtual clock's driver to end");
    }

  private:
    plat::VirtualClock& clock_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class UsbTest : public ::testing::Test {
  protected:
    plat::VirtualClock clock{100000};
    plat::ScopedClock useClock{clock};
    sim::SimHost host;
    sim::ScopedHost useHost{host};
    std::uint8_t resolution = 0;
    TestModel model;

    sim::SimCamera& addCamera(sim::Board board = sim::Board::SonyCmos,
                              sim::Backend backend = sim::Backend::KernelDriver,
                              std::uint16_t revision = 0x0100) {
        sim::CameraConfig c;
        c.board = board;
        c.backend = backend;
        c.revision = revision;
        c.index = static_cast<std::uint32_t>(host.size());
        c.instance = "SIM" + std::to_string(c.index);
        sim::SimCamera& cam = host.add(c);
        cam.setRecording(true); // the tests read what the camera was sent
        return cam;
    }
};

// Requests of one code in a camera's log.
inline std::vector<sim::ControlRecord> requestsOf(const sim::SimCamera& cam, std::uint8_t code) {
    std::vector<sim::ControlRecord> out;
    for (const auto& r : cam.controlLog())
        if (r.bRequest == code) out.push_back(r);
    return out;
}

} // namespace usbtest
