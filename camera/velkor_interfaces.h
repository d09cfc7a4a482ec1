// The IVelkor interface family, declared from the slot tables of velkor_slots.h.
//
// Ownership: a camera object is not reference counted. AddRef and Release of every interface answer 2 and
// do nothing; the object lives from the open that made it to VelkorImplBase::close, and exactly one owner
// (the application or the DirectShow filter that opened it) calls close once. No pointer to any of its
// interfaces may be used after close, whatever AddRef was called; smart pointers that Release on
// destruction must be gone before close.
#pragma once

#include "camera/velkor_slots.h"

// Interface identifiers (fixed for the product).
#define LVX_DECLARE_IID(iface, table) extern const GUID IID_##iface;
LVX_VELKOR_INTERFACES(LVX_DECLARE_IID)
#undef LVX_DECLARE_IID

struct IVelkor : public IUnknown {
    LVX_SLOTS_IVelkor(LVX_SLOT_PURE)

  protected:
    ~IVelkor() = default;
};

// The internal layer: the same table as IVelkor, continued. It has no identifier; the camera object's own
// code and the filter call it on the primary interface pointer.
struct VelkorImplBase : public IVelkor {
    LVX_SLOTS_VelkorImplBase(LVX_SLOT_PURE)

  protected:
    ~VelkorImplBase() = default;
};

#define LVX_DECLARE_COMPANION(iface)                                                                         \
    struct iface : public IUnknown {                                                                         \
        LVX_SLOTS_##iface(LVX_SLOT_PURE)                                                                     \
                                                                                                             \
      protected:                                                                                             \
        ~iface() = default;                                                                                  \
    };
LVX_DECLARE_COMPANION(IVelkorStillImage)
LVX_DECLARE_COMPANION(IVelkorSerialNumber)
LVX_DECLARE_COMPANION(IVelkorInternal)
LVX_DECLARE_COMPANION(IVelkorProcessFlag)
LVX_DECLARE_COMPANION(IVelkorPreset)
LVX_DECLARE_COMPANION(IVelkorInternalInternal)
LVX_DECLARE_COMPANION(IVelkorVersion)
LVX_DECLARE_COMPANION(IVelkorST4)
LVX_DECLARE_COMPANION(IVelkorIndex)
#undef LVX_DECLARE_COMPANION

static_assert(LVX_SLOT_COUNT(IVelkor) == 134);
static_assert(LVX_SLOT_COUNT(VelkorImplBase) == 41);
static_assert(LVX_SLOT_COUNT(IVelkorStillImage) == 6);
static_assert(LVX_SLOT_COUNT(IVelkorSerialNumber) == 2);
static_assert(LVX_SLOT_COUNT(IVelkorInternal) == 6);
static_assert(LVX_SLOT_COUNT(IVelkorProcessFlag) == 2);
static_assert(LVX_SLOT_COUNT(IVelkorPreset) == 7);
static_assert(LVX_SLOT_COUNT(IVelkorInternalInternal) == 5);
static_assert(LVX_SLOT_COUNT(IVelkorVersion) == 5);
static_assert(LVX_SLOT_COUNT(IVelkorST4) == 2);
static_assert(LVX_SLOT_COUNT(IVelkorIndex) == 2);

// Slots every implementer of IVelkor computes through other slots of the same object (the Rule rows).
namespace velkor_rule {
// put_VignetAmount (amount x pi / 180 x 0.6).
HRESULT put_VignetAmountInt(IVelkor* self, std::int32_t amount);
// get_VignetAmount, then the value x 180 / (0.6 x pi) truncated toward zero; nothing is written on failure or
// through a null pointer.
HRESULT get_VignetAmountInt(IVelkor* self, std::int32_t* amount);
// put_VignetStart (start / 100 x 0.25).
HRESULT put_VignetStartInt(IVelkor* self, std::int32_t start);
// get_VignetStart, then the value x 100 x 4 truncated toward zero.
HRESULT get_VignetStartInt(IVelkor* self, std::int32_t* start);
} // namespace velkor_rule

// Bytes of the strings the family hands out (each always terminated within them).
constexpr std::size_t kVelkorNameBytes = 64;
constexpr std::size_t kVelkorSerialBytes = 32;
constexpr std::size_t kVelkorVersionBytes = 16;
constexpr std::size_t kVelkorDateBytes = 9;
constexpr std::size_t kVelkorPresetModelNameChars = 64;
