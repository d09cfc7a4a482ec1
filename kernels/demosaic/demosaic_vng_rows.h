// One interior row of the VNG kernel (columns [c0, c1) of raw row r; rows[0..4] are raw rows r-2..r+2).
#pragma once

#include "kernels/demosaic/demosaic_image.h"

#include <cstdint>

namespace lvx::demosaic {

struct VngRowSites {
    bool greenEven; // green sites at even columns of this row
    int chA;        // channel of the row's non-green colour (the horizontal neighbours of its green sites)
    int chB;        // channel of the other colour (rows above and below)
};

VngRowSites VngSitesOfRow(const std::uint8_t* table, int pattern, int r);

template <typename T>
void VngRowScalar(const T* const rows[5], T* out, int spp, int c0, int c1, const VngRowSites& s, int maxval);

// Vector row bodies (demosaic_vng_body.h), bit-identical to VngRowScalar; they return the first column left
// undone.
using VngRowFn8 = int (*)(const std::uint8_t* const rows[5], std::uint8_t* out, int spp, int c0, int c1,
                          const VngRowSites& s, int maxval);
using VngRowFn16 = int (*)(const std::uint16_t* const rows[5], std::uint16_t* out, int spp, int c0, int c1,
                           const VngRowSites& s, int maxval);
int VngRowSse8(const std::uint8_t* const rows[5], std::uint8_t* out, int spp, int c0, int c1,
               const VngRowSites& s, int maxval);
int VngRowSse16(const std::uint16_t* const rows[5], std::uint16_t* out, int spp, int c0, int c1,
                const VngRowSites& s, int maxval);
int VngRowAvx2_8(const std::uint8_t* const rows[5], std::uint8_t* out, int spp, int c0, int c1,
                 const VngRowSites& s, int maxval);
int VngRowAvx2_16(const std::uint16_t* const rows[5], std::uint16_t* out, int spp, int c0, int c1,
                  const VngRowSites& s, int maxval);
int VngRowAvx512_8(const std::uint8_t* const rows[5], std::uint8_t* out, int spp, int c0, int c1,
                   const VngRowSites& s, int maxval);
int VngRowAvx512_16(const std::uint16_t* const rows[5], std::uint16_t* out, int spp, int c0, int c1,
                    const VngRowSites& s, int maxval);
VngRowFn8 VngPickRow(std::uint8_t);
VngRowFn16 VngPickRow(std::uint16_t);

// The interior (2 <= r <= h-3, 2 <= c <= w-3) on raw rows rowBegin..rowEnd-1, with the vector row body where
// one applies.
template <typename T>
void VngInterior(int pattern, const std::uint8_t* table, const RawView<T>& raw, const OutView<T>& out,
                 int maxval, int rowBegin = 0, int rowEnd = 0x7FFFFFFF);

} // namespace lvx::demosaic
