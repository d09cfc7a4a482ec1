// The simulated board of the Sorrel line: sensor registers through the I2C bridge (request 0x26 scrambled
// writes, 0x27 plain reads answering value and status), the plain sensor reset 0x25 of the Sorrel1 boards,
// the trigger counter, and frames sized by the output window the driver programs (0xA200 in the family's
// width unit, 0xA400 lines; two bytes a sample while the readout word 0x0200 selects high bit depth),
// brightness from the line length, shutter and gain registers, followed by 4 trailer bytes.
#pragma once

#include "sim/boards/sensor_response.h"

#include <map>
#include <memory>

namespace sim {

enum class SorrelFamily { Sorrel1, Sorrel2C, Sorrel3C, Sorrel4, Sorrel5 };

class SorrelBoard final : public BoardBehaviour {
  public:
    SorrelBoard(SorrelFamily family, bool mono) : family_(family), mono_(mono) {}

    bool request(const ControlRecord& r, std::uint16_t key, BoardAccess& a,
                 std::vector<std::uint8_t>& reply) override;
    void wrote(std::uint16_t reg, std::uint16_t value, BoardAccess& a) override;
    void makeFrame(std::vector<std::uint8_t>& frame, std::uint32_t sequence, std::uint64_t tick,
                   BoardAccess& a) override;
    std::function<void()> drawAhead(std::vector<std::uint8_t>& frame, const BoardAccess& a) override;
    double tickMHz() const override { return 1.0; }
    bool counterStartsStopped() const override { return true; }
    double exposureUs(const BoardAccess& a) const override;
    FrameLook look(const BoardAccess& a) const;

    // Reads of sensor register `address` answer `status` (8 = success), or no bytes at all when
    // `shortAnswer`.
    void setSensorReadFault(std::uint16_t address, std::uint8_t status, bool shortAnswer);

  private:
    SorrelFamily family_;
    bool mono_;
    FramePicture picture_;
    TraceEvent event_{};
    struct ReadFault {
        std::uint8_t status;
        bool shortAnswer;
    };
    std::map<std::uint16_t, ReadFault> readFaults_;
};

// A Sorrel camera of product id `pid` answering `readyCode` at register 0xFFFF.
SimCamera& AddSorrelCamera(SimHost& host, std::uint16_t pid, SorrelFamily family, bool mono,
                           std::uint16_t readyCode, std::shared_ptr<SorrelBoard>* board = nullptr);

} // namespace sim
