// AM_MEDIA_TYPE helpers: free, copy, create and delete, and a media type that frees its own format block.
#pragma once

#include <windows.h>

#include <strmif.h>

namespace dsb {

// Frees the format block and the IUnknown of `mt` (not `mt` itself).
void FreeMediaType(AM_MEDIA_TYPE& mt);
// Deep copy of `src` into `dst` (which holds nothing); E_OUTOFMEMORY when the format block cannot be had.
HRESULT CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src);
// A task-memory copy of `src` for a caller that frees it with DeleteMediaType; null when out of memory.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* src);
void DeleteMediaType(AM_MEDIA_TYPE* mt);

class CMediaType : public AM_MEDIA_TYPE {
  public:
    CMediaType();
    CMediaType(const CMediaType& other);
    CMediaType& operator=(const CMediaType& other);
    ~CMediaType();

    // Replaces this type by a copy of `mt`.
    HRESULT Set(const AM_MEDIA_TYPE& mt);
    // A zeroed format block of `size` bytes; null when out of memory.
    BYTE* AllocFormatBuffer(ULONG size);
    void Clear();
};

} // namespace dsb
