/*
 * Holds what the boards share: the brightness factor, the reuse of a drawn picture, the trigger
 * command, the adding of a camera and the folding of traces. A FramePicture remembers the last
 * look it drew, and both drawing and show skip the work while look and buffer size still match.
 */
#include "sim/boards/sensor_response.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace sim {

// Linear in time, and 20 dB make a factor of ten: 5000 us at 20 dB give 0.5 * 10 = 5.
double SignalScale(double us, double db) {
    return us / 10000.0 * std::pow(10.0, db / 20.0);
}

namespace {

std::size_t FrameBytes(const FrameLook& look) {
    // Widened before multiplying, so the product is formed in size_t.
    return static_cast<std::size_t>(look.width) * look.rows * look.bytesPerSample + look.trailer;
}

} // namespace

// The size is checked too, since a new or resized buffer does not hold the picture even when the
// look is the same. The bytes are not compared, so the caller keeps to one buffer from frame to
// frame.
bool FramePicture::shows(const FrameLook& look, const std::vector<std::uint8_t>& frame) const {
    return look == shown_ && frame.size() == FrameBytes(look);
}

std::function<void()> FramePicture::drawing(const FrameLook& look, std::vector<std::uint8_t>& frame) {
    if (shows(look, frame)) return {};
    // The look is copied but this object and the frame are held by reference, so both must outlive
    // the returned function. The look counts as shown only once the drawing has run.
    return [this, look, &frame] {
        draw_(look, frame);
        shown_ = look;
    };
}

void FramePicture::show(const FrameLook& look, std::vector<std::uint8_t>& frame) {
    if (shows(look, frame)) return;
    draw_(look, frame);
    shown_ = look;
}

void TriggerWrite(std::uint16_t value, BoardAccess& a) {
    if (value == 0) {
        a.stream = BoardAccess::Stream::Stop;
        // A stop also gives up the frame in progress.
        a.dropFrame = true;
    } else if (value == 0xFFFF) {
        a.stream = BoardAccess::Stream::Continuous;
    } else {
        // 0xFFFF is taken by streaming, so the largest frame count is 0xFFFE.
        a.stream = BoardAccess::Stream::Frames;
        a.frames = value;
    }
}

SimCamera& AddBoardCamera(SimHost& host, std::uint16_t pid, std::uint16_t readyCode,
                          std::uint16_t fpgaVersion, std::shared_ptr<BoardBehaviour> board, Board dialect) {
    CameraConfig c;
    c.pid = pid;
    // Read before the camera is added, so the first one in an empty host is index 0, "BOARD-0".
    c.index = static_cast<std::uint32_t>(host.size());
    c.instance = "BOARD-" + std::to_string(c.index);
    c.board = dialect;
    c.readyCode = readyCode;
    c.fpgaVersion = fpgaVersion;
    SimCamera& cam = host.add(c);
    cam.setBoard(std::move(board));
    return cam;
}

// A write of v to 0x1014 followed directly by v to 0x1130 becomes one sensor write of v to 0x3014.
// A half without its partner, or with a different value, is copied unchanged.
std::vector<TraceEvent> FoldBridgePairs(const std::vector<TraceEvent>& in) {
    std::vector<TraceEvent> out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const TraceEvent& e = in[i];
        if (e.kind == TraceEvent::Write && (e.reg & 0xFF00) == 0x1000 && i + 1 < in.size()) {
            const TraceEvent& n = in[i + 1];
            if (n.kind == TraceEvent::Write && (n.reg & 0xFF00) == 0x1100 && n.value == e.value) {
                out.push_back({TraceEvent::Sensor, e.request,
                               static_cast<std::uint16_t>(((n.reg & 0xFF) << 8) | (e.reg & 0xFF)), e.value});
                // Steps over the second half, which is already part of the folded event.
                ++i;
                continue;
            }
        }
        out.push_back(e);
    }
    return out;
}

} // namespace sim
