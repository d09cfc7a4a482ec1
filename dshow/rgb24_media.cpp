/*
 * Writes and reads the format block behind an RGB24 media type. BuildRgb24MediaType fills a block
 * from a size and a rate, while CheckMediaTypeRGB24 has BitmapHeader find and bound the header
 * before it reads a field. Both take a 0 from Rgb24ImageSize as the sign of sides that give no
 * usable image.
 */
#include "dshow/rgb24_media.h"

#include "dshow/logic/rgb24_math.h"

#include <amvideo.h>
#include <dvdmedia.h>
#include <uuids.h>

namespace dshow {

HRESULT BuildRgb24MediaType(dsb::CMediaType* mt, std::int32_t width, std::int32_t height, std::uint32_t fps) {
    if (!mt) return E_POINTER;
    // Worked out before Clear, so that a refused size leaves the caller's type as it was.
    const std::uint32_t image = Rgb24ImageSize(width, height);
    if (image == 0) return E_UNEXPECTED;
    mt->Clear();
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    if (!vih) return E_OUTOFMEMORY;
    // Replaced before the bit rate and the interval are worked out, so that both describe the same
    // rate.
    if (fps == 0) fps = 30;
    vih->dwBitRate = Rgb24BitRate(fps, image);
    vih->dwBitErrorRate = 0;
    vih->AvgTimePerFrame = AverageTimePerFrame(fps);
    BITMAPINFOHEADER& bmi = vih->bmiHeader;
    bmi.biSize = sizeof(BITMAPINFOHEADER);
    bmi.biWidth = width;
    bmi.biHeight = height;
    bmi.biPlanes = 1;
    bmi.biBitCount = 24;
    bmi.biCompression = BI_RGB;
    bmi.biSizeImage = image;
    mt->majortype = MEDIATYPE_Video;
    mt->subtype = MEDIASUBTYPE_RGB24;
    mt->formattype = FORMAT_VideoInfo;
    mt->bFixedSizeSamples = TRUE;
    mt->bTemporalCompression = FALSE;
    mt->lSampleSize = image;
    return S_OK;
}

const BITMAPINFOHEADER* BitmapHeader(const AM_MEDIA_TYPE* mt) {
    if (!mt || !mt->pbFormat) return nullptr;
    const BITMAPINFOHEADER* bmi = nullptr;
    // The block must hold the whole structure, not just the part up to the header; this also keeps
    // the subtraction below from wrapping.
    if (IsEqualGUID(mt->formattype, FORMAT_VideoInfo) && mt->cbFormat >= sizeof(VIDEOINFOHEADER))
        bmi = &reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat)->bmiHeader;
    else if (IsEqualGUID(mt->formattype, FORMAT_VideoInfo2) && mt->cbFormat >= sizeof(VIDEOINFOHEADER2))
        bmi = &reinterpret_cast<const VIDEOINFOHEADER2*>(mt->pbFormat)->bmiHeader;
    if (!bmi || bmi->biSize < sizeof(BITMAPINFOHEADER)) return nullptr;
    // The header may carry more than its base fields, but never more than the block holds.
    const auto headerOffset = reinterpret_cast<const BYTE*>(bmi) - mt->pbFormat;
    // In a VIDEOINFOHEADER the bitmap header starts at byte 48. A block of 88 bytes thus leaves
    // 40, and a biSize of 40 passes while 44 gives null.
    if (bmi->biSize > mt->cbFormat - static_cast<ULONG>(headerOffset)) return nullptr;
    return bmi;
}

HRESULT CheckMediaTypeRGB24(const AM_MEDIA_TYPE* mt) {
    if (!mt) return E_POINTER;
    if (!IsEqualGUID(mt->majortype, MEDIATYPE_Video) || !IsEqualGUID(mt->subtype, MEDIASUBTYPE_RGB24))
        return E_INVALIDARG;
    const BITMAPINFOHEADER* bmi = BitmapHeader(mt);
    // A null header covers a missing block, another format type and a block that is too short, so
    // the fields are read only after it is ruled out.
    if (!bmi || bmi->biCompression != BI_RGB || bmi->biBitCount != 24) return E_INVALIDARG;
    // The size comes from the sides alone; biSizeImage and lSampleSize play no part in the answer.
    if (Rgb24ImageSize(bmi->biWidth, bmi->biHeight) == 0) return E_INVALIDARG;
    return S_OK;
}

} // namespace dshow
