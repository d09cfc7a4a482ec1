// A measuring rectangle (auto exposure, white or black balance) seen from inside a region of interest.
#pragma once

#include "platform/types.h"

// Moves `rc`, in pixels of the full frame, into the coordinates of `roi` and sets w and h to the region's
// size. False, with "<name>: bad <what>, ae = [...], roi = [...]" logged, when rc does not lie inside roi.
bool PL_RectIntoRoi(RECT* rc, const RECT& roi, int* w, int* h, const char* name, const char* what);
