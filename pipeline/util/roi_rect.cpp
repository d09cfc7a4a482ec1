/*
 * Checks that one rectangle lies within another, then shifts it to that region's origin.
 */
#include "pipeline/util/roi_rect.h"

#include "core/runtime/log.h"

bool PL_RectIntoRoi(RECT* rc, const RECT& roi, int* w, int* h, const char* name, const char* what) {
    // Shared edges pass. On failure rc, w and h stay unchanged.
    if (!(roi.left <= rc->left && rc->right <= roi.right && roi.top <= rc->top && rc->bottom <= roi.bottom)) {
        if (LogError())
            LogPrint("%s: bad %s, ae = [%d, %d, %d, %d], roi = [%d, %d, %d, %d]", name, what,
                     static_cast<int>(rc->left), static_cast<int>(rc->top), static_cast<int>(rc->right),
                     static_cast<int>(rc->bottom), static_cast<int>(roi.left), static_cast<int>(roi.top),
                     static_cast<int>(roi.right), static_cast<int>(roi.bottom));
        return false;
    }
    // With roi spanning 100 to 500, an rc of 150 to 250 becomes 50 to 150, and w is 400.
    rc->left -= roi.left;
    rc->right -= roi.left;
    rc->top -= roi.top;
    rc->bottom -= roi.top;
    *w = static_cast<int>(roi.right - roi.left);
    *h = static_cast<int>(roi.bottom - roi.top);
    return true;
}
