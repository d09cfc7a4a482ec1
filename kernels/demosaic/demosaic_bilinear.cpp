/*
 * Demosaics 8-bit and 16-bit raw frames with the bilinear kernel. The exported functions reach
 * BilinearRows either through Bilinear, which splits the height into row blocks, or directly with
 * the caller's row range. BilinearRows hands small frames to a routine of their own and otherwise
 * writes the border ring, then the interior. In an interior row the vector body picked at run time
 * takes the leading columns, and BilinearRowScalar goes on from the column it returns.
 */
#include "kernels/common/simd_level.h"
#include "kernels/demosaic/demosaic.h"
#include "kernels/demosaic/demosaic_bilinear_rows.h"
#include "kernels/demosaic/demosaic_image.h"

namespace lvx::demosaic {
namespace {

// The vector bodies (256-bit, and 128-bit with SSSE3) exist for 3 and 4 samples with red and blue on channels
// 0 and 2.
using RowFn8 = int (*)(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*, std::uint8_t*, int, int,
                       int, int, bool);
using RowFn16 = int (*)(const std::uint16_t*, const std::uint16_t*, const std::uint16_t*, std::uint16_t*, int,
                        int, int, int, bool);

// The argument's value is unused: its type selects the overload, so PickRow(T{}) gets the body for
// T. A null result leaves the whole row to the scalar loop.
RowFn8 PickRow(std::uint8_t) {
    if (UseAvx2()) return BilinearRowAvx2_8;
    if (UseSsse3()) return BilinearRowSse8;
    return nullptr;
}
RowFn16 PickRow(std::uint16_t) {
    if (UseAvx2()) return BilinearRowAvx2_16;
    if (UseSsse3()) return BilinearRowSse16;
    return nullptr;
}

// Green is channel 1 and alternates with one other colour along a row, so columns 0 and 1 are
// enough. In a row that starts 1, 2 the first look finds green and the second returns 2.
int NonGreen(const std::uint8_t* table, int pattern, int row) {
    const int a = ChannelAt(table, pattern, row, 0);
    return a != 1 ? a : ChannelAt(table, pattern, row, 1);
}

} // namespace

template <typename T>
void BilinearInterior(int pattern, const std::uint8_t* table, const RawView<T>& raw, const OutView<T>& out,
                      int rowBegin = 0, int rowEnd = 0x7FFFFFFF) {
    const int w = raw.width;
    const int h = raw.height;
    // Must come before the divisions below: with h = 4, (4 - 5) / 2 truncates to 0, lastRow would
    // be 4, and row 3 would read a row 4 that does not exist.
    if (h <= 4 || w <= 4) return;
    // Cells start at rows and columns 2, 4, ... while the start is at most size - 3.
    const int lastRow = 2 + ((h - 5) / 2) * 2 + 2;
    // The end is even and at most w - 1, so column c + 1 stays inside the row. Width 9 gives 8
    // (columns 2 to 7), width 8 gives 6 (columns 2 to 5).
    const int colEnd = 2 + ((w - 5) / 2) * 2 + 2;
    const auto vector = PickRow(T{});
    for (int r = std::max(2, rowBegin); r < std::min(lastRow, rowEnd); ++r) {
        const int chA = NonGreen(table, pattern, r);
        // The row below also stands for the row above, since the colours repeat every two rows.
        const int chB = NonGreen(table, pattern, r + 1);
        const bool greenEven = ChannelAt(table, pattern, r, 0) == 1;
        int c = 2;
        // The vector bodies take chB as 2 - chA, so the pair must be 0 and 2. The sum alone would
        // also accept 1 and 1, hence the second test.
        if (vector && chA + chB == 2 && chA != 1)
            c = vector(raw.row(r - 1), raw.row(r), raw.row(r + 1), out.row(r), out.spp, c, colEnd, chA,
                       greenEven);
        BilinearRowScalar(raw.row(r - 1), raw.row(r), raw.row(r + 1), out.row(r), out.spp, c, colEnd, chA,
                          chB, greenEven);
    }
}

// Raw rows rowBegin..rowEnd-1 of the bilinear kernel: each row gets the border rule, then the interior, as
// the whole-frame run gives them, so bands of rows run apart give the whole frame's bytes.
template <typename T>
void BilinearRows(int pattern, const std::uint8_t* table, int w, int h, const T* rawData, T* outData,
                  int bits, int spp, bool topDown, int rowBegin, int rowEnd) {
    if (!ValidKernelArgs(pattern, w, h, spp)) return;
    const RawView<T> raw{rawData, w, h, w};
    const OutView<T> out = OutView<T>::Make(outData, w, h, spp, topDown);
    if (SmallFrameRows(pattern, table, raw, out, MaxValue(sizeof(T), bits), rowBegin, rowEnd)) return;
    BorderRing(pattern, table, raw, out, MaxValue(sizeof(T), bits), rowBegin, rowEnd);
    BilinearInterior(pattern, table, raw, out, rowBegin, rowEnd);
}

template <typename T>
void Bilinear(int pattern, const std::uint8_t* table, int w, int h, const T* rawData, T* outData, int bits,
              int spp, bool topDown) {
    if (!ValidKernelArgs(pattern, w, h, spp)) return;
    // BilinearRows repeats the argument check because it is an entry point too. The lambda refers
    // to this call's parameters, so it must not outlive the call.
    InRowBlocks(h, [&](int rowBegin, int rowEnd) {
        BilinearRows(pattern, table, w, h, rawData, outData, bits, spp, topDown, rowBegin, rowEnd);
    });
}

// Takes prepared views and checks no arguments itself. With a shorter side of 4 the flag to
// BorderPass is false and the interior returns at once, so BorderPass alone writes the frame.
template <typename T>
void BilinearInto(int pattern, const std::uint8_t* table, const RawView<T>& raw, const OutView<T>& out,
                  int maxval) {
    BorderPass(pattern, table, raw, out, maxval, std::min(raw.width, raw.height) < 4);
    BilinearInterior(pattern, table, raw, out);
}
// The template bodies live in this .cpp, so callers elsewhere link to these instantiations.
// Another sample type needs its own lines here and a PickRow overload.
template void BilinearInto<std::uint8_t>(int, const std::uint8_t*, const RawView<std::uint8_t>&,
                                         const OutView<std::uint8_t>&, int);
template void BilinearInto<std::uint16_t>(int, const std::uint8_t*, const RawView<std::uint16_t>&,
                                          const OutView<std::uint16_t>&, int);

template void BilinearRows<std::uint8_t>(int, const std::uint8_t*, int, int, const std::uint8_t*,
                                         std::uint8_t*, int, int, bool, int, int);
template void BilinearRows<std::uint16_t>(int, const std::uint8_t*, int, int, const std::uint16_t*,
                                          std::uint16_t*, int, int, bool, int, int);
template void Bilinear<std::uint8_t>(int, const std::uint8_t*, int, int, const std::uint8_t*, std::uint8_t*,
                                     int, int, bool);
template void Bilinear<std::uint16_t>(int, const std::uint8_t*, int, int, const std::uint16_t*,
                                      std::uint16_t*, int, int, bool);

} // namespace lvx::demosaic

void DemosaicBilinearByte(int pattern, const std::uint8_t* channelTable, int width, int height,
                          const std::uint8_t* raw, std::uint8_t* out, std::uint8_t bits, std::uint8_t spp,
                          bool topDown) {
    lvx::demosaic::Bilinear(pattern, channelTable, width, height, raw, out, bits, spp, topDown);
}

void DemosaicBilinearUshort(int pattern, const std::uint8_t* channelTable, int width, int height,
                            const std::uint16_t* raw, std::uint16_t* out, std::uint8_t bits, std::uint8_t spp,
                            bool topDown) {
    lvx::demosaic::Bilinear(pattern, channelTable, width, height, raw, out, bits, spp, topDown);
}

// Goes past InRowBlocks, so a caller can divide the frame itself; rowEnd is exclusive.
void DemosaicBilinearRowsByte(int pattern, const std::uint8_t* channelTable, int width, int height,
                              const std::uint8_t* raw, std::uint8_t* out, std::uint8_t bits, std::uint8_t spp,
                              bool topDown, int rowBegin, int rowEnd) {
    lvx::demosaic::BilinearRows(pattern, channelTable, width, height, raw, out, bits, spp, topDown, rowBegin,
                                rowEnd);
}

void DemosaicBilinearRowsUshort(int pattern, const std::uint8_t* channelTable, int width, int height,
                                const std::uint16_t* raw, std::uint16_t* out, std::uint8_t bits,
                                std::uint8_t spp, bool topDown, int rowBegin, int rowEnd) {
    lvx::demosaic::BilinearRows(pattern, channelTable, width, height, raw, out, bits, spp, topDown, rowBegin,
                                rowEnd);
}
