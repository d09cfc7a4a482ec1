// Shared set-up of the transport tests: a virtual clock, a simulated device namespace, model records.
#pragma once

#include "core/usb/usb_device.h"
#include "platform/clock.h"
#include "sim/sim_camera.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace usbtest {

// A model record with the leading layout of the catalog's, enough for the device layer.
struct TestModel {
    const void* name = nullptr;
    std::uint64_t flags = 0;
    std::uint32_t maxSpeed = 0;
    std::uint32_t previewCount = 1;
    std::uint32_t stillCount = 0;
    std::uint32_t maxFan = 0;
    std::uint32_t ioCount = 0;
    float pixelWidth = 3.75f;
    float pixelHeight = 3.75f;
    struct {
        std::uint32_t width, height;
    } res[16] = {{1280, 960}};
    const ModelInfo* info() const { return reinterpret_cast<const ModelInfo*>(this); }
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
        thread_.join();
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
                              sim::Backend backend = sim::Backend::KernelDriver, std::uint16_t revision = 0x0100) {
        sim::CameraConfig c;
        c.board = board;
        c.backend = backend;
        c.revision = revision;
        c.index = static_cast<std::uint32_t>(host.size());
        c.instance = "SIM" + std::to_string(c.index);
        return host.add(c);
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
