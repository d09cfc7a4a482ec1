// What the ROI page computes without a window: the image scaled into the canvas, the measurement rectangle
// shown on it, hit tests, arrow-key nudges and the drag steps of the mouse.
//
// One unit rule: the camera's rectangle is in sensor pixels, and every flip (the camera's mirror of the
// video) is taken in sensor pixels against the image's width W and height H; scaling by s into canvas
// pixels comes after the flip on the way to the canvas, and before it on the way back. A layout without an
// image (no size, or a canvas without area) has no scale to divide by: nothing hits and no drag writes.
#pragma once

#include <cstdint>
#include <optional>

namespace pages {

struct IntRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const IntRect&) const = default;
};

struct RoiLayout {
    int width = 0, height = 0; // W, H: the image in sensor pixels
    double scale = 1.0;        // s: canvas pixels per sensor pixel
    IntRect image;             // the image on the canvas
    // True when the image has an area on the canvas and a scale to map back with.
    bool Usable() const;
};

// The image centred in a canvas of cw x ch, scaled down to fit, never enlarged.
RoiLayout MakeRoiLayout(int width, int height, int canvasWidth, int canvasHeight);

struct Flips {
    bool horizontal = false;
    bool vertical = false;
};

// The camera's rectangle (sensor pixels) where it shows in the flipped video on the canvas.
IntRect RectToCanvas(const RoiLayout& layout, const IntRect& sensor, Flips flips);

enum class RoiHit { None = 0, Top = 1, Right = 2, Bottom = 3, Left = 4, Move = 5, Draw = 6 };
// Hit type of a canvas point against the rectangle on the canvas, edges within `tolerance` pixels.
RoiHit HitRoi(const RoiLayout& layout, const IntRect& onCanvas, int x, int y, int tolerance);

// The rectangle moved one sensor pixel by an arrow key (dx, dy of -1, 0 or 1 on the screen), kept inside.
IntRect NudgeRoi(const RoiLayout& layout, const IntRect& sensor, int dx, int dy, Flips flips);

// One drag step: `start` is the rectangle at the button press (sensor pixels), (startX, startY) the press
// point and (x, y) the mouse now (canvas pixels). The rectangle to write, or nothing when the step changes
// nothing or would leave an empty rectangle.
std::optional<IntRect> DragRoi(const RoiLayout& layout, RoiHit hit, const IntRect& start, int startX,
                               int startY, int x, int y, Flips flips);

} // namespace pages
