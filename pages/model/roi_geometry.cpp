/*
 * Fits a sensor image into a canvas and turns mouse and arrow-key input into new rectangles in
 * sensor pixels. A layout has to be built first, since the scale and image position in it drive
 * the mapping, the hit test and the drag. RectToCanvas gives the rectangle that the hit test
 * compares with the mouse, and the hit found there selects what a drag step changes. The functions
 * keep no state: a drag is computed afresh from its start rectangle, so rounding does not build up
 * over the steps.
 */
#include "pages/model/roi_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace pages {

namespace {

// Rounds toward zero, so 2.7 gives 2 and -2.7 gives -2. NaN and infinities become 0, and the clamp
// keeps the cast within the range of int, outside which it would be undefined.
int Trunc(double v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<int>(std::trunc(std::clamp(v, -1e9, 1e9)));
}

// The edges trade places so that left stays below right: with a width of 1920, 100 .. 300 becomes
// 1620 .. 1820. Flipping twice gives the original, so the same function serves both directions.
IntRect Flipped(const IntRect& r, int width, int height, Flips flips) {
    IntRect out = r;
    if (flips.horizontal) {
        out.left = width - r.right;
        out.right = width - r.left;
    }
    if (flips.vertical) {
        out.top = height - r.bottom;
        out.bottom = height - r.top;
    }
    return out;
}

// Shifts (moving) or cuts (resizing) the rectangle back inside 0 .. W - 1 and 0 .. H - 1.
void KeepInside(IntRect& r, int width, int height, bool move) {
    if (r.left < 0) {
        // The opposite edge has to move before left is overwritten: -5 .. 20 becomes 0 .. 25 when
        // moving, but 0 .. 20 when resizing.
        if (move) r.right -= r.left;
        r.left = 0;
    }
    if (r.top < 0) {
        if (move) r.bottom -= r.top;
        r.top = 0;
    }
    if (r.right >= width) {
        if (move) r.left -= r.right - (width - 1);
        r.right = width - 1;
    }
    if (r.bottom >= height) {
        if (move) r.top -= r.bottom - (height - 1);
        r.bottom = height - 1;
    }
}

// The rectangle moved by a step seen on the screen (reversed along a flipped axis).
void Shift(IntRect& r, int dx, int dy, Flips flips) {
    const int sx = flips.horizontal ? -dx : dx;
    const int sy = flips.vertical ? -dy : dy;
    r.left += sx;
    r.right += sx;
    r.top += sy;
    r.bottom += sy;
}

} // namespace

bool RoiLayout::Usable() const {
    return width > 0 && height > 0 && scale > 0.0 && image.right > image.left && image.bottom > image.top;
}

// Without a positive width and height the layout keeps 0 x 0 and an empty image, which Usable
// refuses.
RoiLayout MakeRoiLayout(int width, int height, int canvasWidth, int canvasHeight) {
    RoiLayout layout;
    if (width > 0 && height > 0) {
        layout.width = width;
        layout.height = height;
    }
    const double w = layout.width, h = layout.height;
    // The smaller ratio lets both sides fit: 1920 x 1080 in 960 x 600 takes 0.5, not 0.556, and
    // the image covers 0 .. 960 by 30 .. 570. A negative canvas size ends as scale 0.
    if (layout.width > 0 && (canvasWidth < layout.width || canvasHeight < layout.height))
        layout.scale = std::max(0.0, std::min(canvasWidth / w, canvasHeight / h));
    const double s = layout.scale;
    layout.image.left = Trunc((canvasWidth - w * s) * 0.5);
    layout.image.right = Trunc(layout.image.left + w * s);
    layout.image.top = Trunc((canvasHeight - h * s) * 0.5);
    layout.image.bottom = Trunc(layout.image.top + h * s);
    return layout;
}

IntRect RectToCanvas(const RoiLayout& layout, const IntRect& sensor, Flips flips) {
    const IntRect f = Flipped(sensor, layout.width, layout.height, flips);
    const double s = layout.scale;
    return {layout.image.left + Trunc(f.left * s), layout.image.top + Trunc(f.top * s),
            layout.image.left + Trunc(f.right * s), layout.image.top + Trunc(f.bottom * s)};
}

// The order decides overlaps: at a corner Top or Bottom wins over Left and Right, and an edge wins
// over Move. The tolerance also reaches outside the rectangle, but only across an edge, not beyond
// its ends.
RoiHit HitRoi(const RoiLayout& layout, const IntRect& r, int x, int y, int tolerance) {
    if (!layout.Usable()) return RoiHit::None;
    if (r.left <= x && x <= r.right) {
        if (std::abs(y - r.top) <= tolerance) return RoiHit::Top;
        if (std::abs(y - r.bottom) <= tolerance) return RoiHit::Bottom;
    }
    if (r.top <= y && y <= r.bottom) {
        if (std::abs(x - r.left) <= tolerance) return RoiHit::Left;
        if (std::abs(x - r.right) <= tolerance) return RoiHit::Right;
    }
    if (r.left <= x && x <= r.right && r.top <= y && y <= r.bottom) return RoiHit::Move;
    const IntRect& im = layout.image;
    if (im.left <= x && x <= im.right && im.top <= y && y <= im.bottom) return RoiHit::Draw;
    return RoiHit::None;
}

IntRect NudgeRoi(const RoiLayout& layout, const IntRect& sensor, int dx, int dy, Flips flips) {
    if (layout.width <= 0 || layout.height <= 0) return sensor;
    IntRect r = sensor;
    Shift(r, dx, dy, flips);
    KeepInside(r, layout.width, layout.height, true);
    return r;
}

std::optional<IntRect> DragRoi(const RoiLayout& layout, RoiHit hit, const IntRect& start, int startX,
                               int startY, int x, int y, Flips flips) {
    if (!layout.Usable() || hit == RoiHit::None) return std::nullopt;
    const IntRect& im = layout.image;
    x = std::clamp(x, im.left, im.right);
    y = std::clamp(y, im.top, im.bottom);
    const double s = layout.scale;
    // Division by the scale gives sensor pixels: 15 canvas pixels at scale 0.5 are 30.
    const int dx = Trunc((x - startX) / s);
    const int dy = Trunc((y - startY) / s);
    IntRect r = start;
    switch (hit) {
    case RoiHit::Top:
        // Under a vertical flip the edge seen on top is the sensor's bottom. With a height of
        // 1080, 100 .. 300 shows at 780 .. 980; dragging the top down by 20 makes bottom 280,
        // shown at 800.
        flips.vertical ? r.bottom -= dy : r.top += dy;
        break;
    case RoiHit::Bottom:
        flips.vertical ? r.top -= dy : r.bottom += dy;
        break;
    case RoiHit::Right:
        flips.horizontal ? r.left -= dx : r.right += dx;
        break;
    case RoiHit::Left:
        flips.horizontal ? r.right -= dx : r.left += dx;
        break;
    case RoiHit::Move:
        Shift(r, dx, dy, flips);
        break;
    case RoiHit::Draw:
        if (x == startX && y == startY) return std::nullopt;
        // The corners may come in either order here; the swaps below sort them.
        r = {Trunc((x - im.left) / s), Trunc((y - im.top) / s), Trunc((startX - im.left) / s),
             Trunc((startY - im.top) / s)};
        r = Flipped(r, layout.width, layout.height, flips);
        break;
    case RoiHit::None:
        return std::nullopt;
    }
    // An edge dragged past its opposite turns the rectangle over instead of ending the drag.
    if (r.right < r.left) std::swap(r.left, r.right);
    if (r.bottom < r.top) std::swap(r.top, r.bottom);
    KeepInside(r, layout.width, layout.height, hit == RoiHit::Move);
    if (r.right <= r.left || r.bottom <= r.top) return std::nullopt;
    return r;
}

} // namespace pages
