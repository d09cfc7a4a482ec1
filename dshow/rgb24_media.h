// The RGB24 media types of the pins: building one for a size and checking one from a peer or an application
// before any of its fields is trusted.
#pragma once

#include "dshow_base/media_type.h"

#include <cstdint>

namespace dshow {

// A bottom-up RGB24 VIDEOINFOHEADER type of `width` x `height` at `fps` (30 when 0).
HRESULT BuildRgb24MediaType(dsb::CMediaType* mt, std::int32_t width, std::int32_t height, std::uint32_t fps);

// The bitmap header of a VIDEOINFOHEADER or VIDEOINFOHEADER2 type whose format block is large enough for
// the header it claims; null otherwise.
const BITMAPINFOHEADER* BitmapHeader(const AM_MEDIA_TYPE* mt);

// Video, RGB24, a VideoInfo or VideoInfo2 format block that holds its header, BI_RGB and 24 bits, with
// sides that give an image within 32 bits: S_OK; E_POINTER for null; E_INVALIDARG otherwise.
HRESULT CheckMediaTypeRGB24(const AM_MEDIA_TYPE* mt);

} // namespace dshow
