#include "sim/boards/sensor_response.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace sim {

double SignalScale(double us, double db) {
    return us / 10000.0 * std::pow(10.0, db / 20.0);
}

void RenderFrame(const FrameLook& look, std::vector<std::uint8_t>& frame) {
    FrameFormat f;
    f.width = look.width;
    f.height = look.rows;
    f.bits = look.bits;
    f.bayer = look.bayer;
    const std::uint32_t full = (1u << look.bits) - 1;
    const std::size_t rowBytes = static_cast<std::size_t>(look.width) * look.bytesPerSample;
    const std::size_t imageBytes = rowBytes * look.rows;
    frame.resize(imageBytes + look.trailer);
    std::fill(frame.begin() + static_cast<std::ptrdiff_t>(imageBytes), frame.end(), std::uint8_t{0});
    for (std::uint32_t y = 0; y < look.rows; ++y) {
        std::uint8_t* row = frame.data() + rowBytes * y;
        if (const std::uint32_t like = PatternRowOf(y); like != y) {
            std::memcpy(row, frame.data() + rowBytes * like, rowBytes);
            continue;
        }
        for (std::uint32_t x = 0; x < look.width; ++x) {
            const double v = std::min<double>(full, std::floor(PatternSample(f, x, y) * look.scale));
            const std::uint32_t s = static_cast<std::uint32_t>(v);
            *row++ = static_cast<std::uint8_t>(s);
            if (look.bytesPerSample == 2) *row++ = static_cast<std::uint8_t>(s >> 8);
        }
    }
}

namespace {

std::size_t FrameBytes(const FrameLook& look) {
    return static_cast<std::size_t>(look.width) * look.rows * look.bytesPerSample + look.trailer;
}

} // namespace

bool FramePicture::shows(const FrameLook& look, const std::vector<std::uint8_t>& frame) const {
    return look == shown_ && frame.size() == FrameBytes(look);
}

std::function<void()> FramePicture::drawing(const FrameLook& look, std::vector<std::uint8_t>& frame) {
    if (shows(look, frame)) return {};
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

void WriteTrailer68(std::vector<std::uint8_t>& frame, std::uint32_t sequence, std::uint64_t tick) {
    if (frame.size() < 68) return;
    const std::size_t end = frame.size();
    for (int i = 0; i < 4; ++i)
        frame[end - 20 + i] = static_cast<std::uint8_t>(sequence >> (8 * i));
    for (int i = 0; i < 8; ++i)
        frame[end - 12 + i] = static_cast<std::uint8_t>(tick >> (8 * i));
}

void TriggerWrite(std::uint16_t value, BoardAccess& a) {
    if (value == 0) {
        a.stream = BoardAccess::Stream::Stop;
        a.dropFrame = true;
    } else if (value == 0xFFFF) {
        a.stream = BoardAccess::Stream::Continuous;
    } else {
        a.stream = BoardAccess::Stream::Frames;
        a.frames = value;
    }
}

SimCamera& AddBoardCamera(SimHost& host, std::uint16_t pid, std::uint16_t readyCode,
                          std::uint16_t fpgaVersion, std::shared_ptr<BoardBehaviour> board, Board dialect) {
    CameraConfig c;
    c.pid = pid;
    c.index = static_cast<std::uint32_t>(host.size());
    c.instance = "BOARD-" + std::to_string(c.index);
    c.board = dialect;
    c.readyCode = readyCode;
    c.fpgaVersion = fpgaVersion;
    SimCamera& cam = host.add(c);
    cam.setBoard(std::move(board));
    return cam;
}

std::vector<TraceEvent> FoldBridgePairs(const std::vector<TraceEvent>& in) {
    std::vector<TraceEvent> out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const TraceEvent& e = in[i];
        if (e.kind == TraceEvent::Write && (e.reg & 0xFF00) == 0x1000 && i + 1 < in.size()) {
            const TraceEvent& n = in[i + 1];
            if (n.kind == TraceEvent::Write && (n.reg & 0xFF00) == 0x1100 && n.value == e.value) {
                out.push_back({TraceEvent::Sensor, e.request,
                               static_cast<std::uint16_t>(((n.reg & 0xFF) << 8) | (e.reg & 0xFF)), e.value});
                ++i;
                continue;
            }
        }
        out.push_back(e);
    }
    return out;
}

} // namespace sim
