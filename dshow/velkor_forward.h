// The camera interfaces of the filter and its pins, generated from the slot tables: each interface's slots
// call the same slot of `targetOf<I>()` of the class that uses them (the camera object's interface for the
// filter, the filter's for a pin; null: E_UNEXPECTED, or 0 for the slots that answer a value). The slots with
// bodies of their own are overridden by the filter and the pins.
#pragma once

#include "camera/velkor_interfaces.h"
#include "dshow/velkor_iid.h"
#include "dshow_base/unknown.h"

namespace dshow {

// Self must derive from the class made here, or the static_cast is invalid, and its targetOf must
// be reachable from this base. The target is looked up when a slot is called, so a camera opened
// or closed in between is noticed at the next call. The word template after the arrow is required
// because Self is a template parameter. The protected destructor keeps outside code from deleting
// an object through this base.
#define LVX_FORWARD_CLASS(iface, table)                                                                      \
    template <class Self> class Forward_##iface : public iface {                                             \
      public:                                                                                                \
        LVX_VELKOR_FORWARD(iface)                                                                            \
                                                                                                             \
      protected:                                                                                             \
        template <class I> I* velkorTarget() { return static_cast<Self*>(this)->template targetOf<I>(); }    \
        ~Forward_##iface() = default;                                                                        \
    };
// Makes one forwarding class template for each interface in the list, named by joining: IVelkor
// gives Forward_IVelkor. An interface added to the list gets its class here without further edits.
LVX_VELKOR_INTERFACES(LVX_FORWARD_CLASS)
#undef LVX_FORWARD_CLASS

// The filter's IVelkor: the getters whose pointer arguments are checked before the camera is, with E_POINTER.
#define LVX_FILTER_CHECKED_1(X)                                                                              \
    X(get_AutoExpoEnable, std::int32_t*)                                                                     \
    X(get_AutoExpoTarget, std::uint16_t*)                                                                    \
    X(put_AllRects, const RECT*)                                                                             \
    X(get_AllRects, RECT*)                                                                                   \
    X(get_AERectBlink, std::int32_t*)                                                                        \
    X(get_VignetEnable, std::int32_t*)                                                                       \
    X(get_VignetAmount, double*)                                                                             \
    X(get_VignetStart, double*)                                                                              \
    X(put_WhiteBalanceGain, const std::int32_t*)                                                             \
    X(get_WhiteBalanceGain, std::int32_t*)                                                                   \
    X(get_Hue, std::int32_t*)                                                                                \
    X(get_Saturation, std::int32_t*)                                                                         \
    X(get_Brightness, std::int32_t*)                                                                         \
    X(get_ExpoTime, std::uint32_t*)                                                                          \
    X(get_ExpoAGain, std::uint16_t*)                                                                         \
    X(get_Contrast, std::int32_t*)                                                                           \
    X(get_Gamma, std::int32_t*)                                                                              \
    X(get_Chrome, std::int32_t*)                                                                             \
    X(get_VFlip, std::int32_t*)                                                                              \
    X(get_HFlip, std::int32_t*)                                                                              \
    X(get_Speed, std::uint16_t*)                                                                             \
    X(get_HZ, std::int32_t*)                                                                                 \
    X(get_Skip, std::int32_t*)                                                                               \
    X(put_AWBRect, const RECT*)                                                                              \
    X(get_AWBRect, RECT*)                                                                                    \
    X(put_AERect, const RECT*)                                                                               \
    X(get_AERect, RECT*)                                                                                     \
    X(get_RealExpoTime, std::uint32_t*)
#define LVX_FILTER_CHECKED_2(X)                                                                              \
    X(put_LevelRange, const std::uint16_t*, const std::uint16_t*)                                            \
    X(get_LevelRange, std::uint16_t*, std::uint16_t*)                                                        \
    X(get_TempTint, std::int32_t*, std::int32_t*)

template <class Self> class FilterVelkor : public Forward_IVelkor<Self> {
    using Base = Forward_IVelkor<Self>;

  public:
// The null test comes before the forward, so a null pointer answers E_POINTER even with no camera
// open, where a valid pointer would get E_UNEXPECTED. Because of override, a row whose name or
// type does not match a slot of the interface fails to compile.
#define LVX_CHECK_1(name, T)                                                                                 \
    HRESULT name(T a) override {                                                                             \
        return a ? Base::name(a) : E_POINTER;                                                                \
    }
// Both pointers are required: get_TempTint with a null second argument answers E_POINTER and
// leaves the first untouched. A caller that wants one value still has to pass two.
#define LVX_CHECK_2(name, T, U)                                                                              \
    HRESULT name(T a, U b) override {                                                                        \
        return a && b ? Base::name(a, b) : E_POINTER;                                                        \
    }
    // Setters that take a pointer are in these lists too. A slot that is not listed keeps the
    // plain forward, and a null argument then travels on to the target.
    LVX_FILTER_CHECKED_1(LVX_CHECK_1)
    LVX_FILTER_CHECKED_2(LVX_CHECK_2)
#undef LVX_CHECK_1
#undef LVX_CHECK_2

  protected:
    // Protected for the same reason as in the forwarding classes: the complete object is destroyed
    // by its own class, not through this base.
    ~FilterVelkor() = default;
};

// A pin's IVelkor: every slot goes to the filter's, but a pin answers get_MonoMode with S_FALSE itself.
template <class Self> class PinVelkor : public Forward_IVelkor<Self> {
  public:
    // The answer does not depend on a target, so it is the same with no camera open. S_FALSE
    // passes a SUCCEEDED test; callers have to compare with S_OK.
    HRESULT get_MonoMode() override { return S_FALSE; }

  protected:
    ~PinVelkor() = default;
};

// Answers the camera interfaces `Is` of `self` (with a reference added); E_NOINTERFACE for any other.
template <class... Is, class Self> HRESULT QueryVelkorInterfaces(Self* self, REFIID riid, void** ppv) {
    // The fold below tries the interfaces from left to right, and E_NOINTERFACE doubles as "not
    // found yet". With three interfaces and the id of the second, the first comparison fails, the
    // second stores the result of GetInterface, and the third is skipped because hr has changed.
    // The cast to each interface matters: an object with several bases has a different address for
    // each, and the caller must get the one that belongs to the id it asked for.
    HRESULT hr = E_NOINTERFACE;
    ((hr == E_NOINTERFACE && IsEqualIID(riid, velkorIid<Is>())
          ? (hr = dsb::GetInterface(static_cast<Is*>(self), ppv))
          : hr),
     ...);
    // With no match *ppv has not been written, so the caller must go on to its other interfaces or
    // clear it.
    return hr;
}

} // namespace dshow
