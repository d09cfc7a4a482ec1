// A helper's active context and turn as a thread holding the contexts' lock reads them: for tests that look
// at a helper (or a camera's helper) between their calls. And the stream's own steps (auto exposure, a
// frame's render, a still), run by a test as the stream's threads run them: in the contexts' role.
#pragma once

#include "pipeline/helper/pl_helper.h"

#include <type_traits>
#include <utility>

namespace lvxtest {

// The helper of a helper pointer, a helper object, or a test fixture that reaches its helper through ->.
template <class H> PLHlperBase* HelperOf(H&& h) {
    using T = std::remove_cv_t<std::remove_reference_t<H>>;
    if constexpr (std::is_pointer_v<T>)
        return const_cast<std::remove_const_t<std::remove_pointer_t<T>>*>(h);
    else if constexpr (std::is_base_of_v<PLHlperBase, T>)
        return const_cast<T*>(&h);
    else
        return h.operator->();
}

inline PLContextBase* HeldActiveContext(const PLHlperBase* helper) {
    const PLHlperBase::ContextGuard held(helper);
    return helper->ActiveContext();
}

inline bool HeldRotated90(const PLHlperBase* helper) {
    const PLHlperBase::ContextGuard held(helper);
    return helper->IsRotated90();
}

template <class H> PLContext8* HeldCtx8(H&& h) {
    const PLHlperBase* helper = HelperOf(std::forward<H>(h));
    const PLHlperBase::ContextGuard held(helper);
    return helper->ctx8;
}

template <class H> PLContext16* HeldCtx16(H&& h) {
    const PLHlperBase* helper = HelperOf(std::forward<H>(h));
    const PLHlperBase::ContextGuard held(helper);
    return helper->ctx16;
}

template <class H> std::uint16_t HeldBlackLevel(H&& h) {
    const PLHlperBase* helper = HelperOf(std::forward<H>(h));
    const PLHlperBase::ContextGuard held(helper);
    return helper->blackLevel;
}

// A helper operation called as the camera's entry points call it: under the contexts' lock, which lets go
// (and runs what the operation raised) as it returns. `op` is the operation (&PLHlperBase::PL_SetExpoTime).
template <class H, class R, class... P, class... A> R Held(H&& h, R (PLHlperBase::*op)(P...), A&&... a) {
    PLHlperBase* helper = HelperOf(std::forward<H>(h));
    const PLHlperBase::ContextGuard held(helper);
    return (helper->*op)(std::forward<A>(a)...);
}
template <class H, class R, class... P, class... A>
R Held(H&& h, R (PLHlperBase::*op)(P...) const, A&&... a) {
    const PLHlperBase* helper = HelperOf(std::forward<H>(h));
    const PLHlperBase::ContextGuard held(helper);
    return (helper->*op)(std::forward<A>(a)...);
}

template <class H> int StreamAutoExposure(H&& h, FrontBufferSlot* slot, plat::Event* stop) {
    PLHlperBase* helper = HelperOf(std::forward<H>(h));
    const PLHlperBase::ContextRole stream(helper);
    return helper->PL_AutoExposure(slot, stop);
}

template <class H, class... A> void StreamProcessFrame8(H&& h, A&&... a) {
    PLHlperBase* helper = HelperOf(std::forward<H>(h));
    const PLHlperBase::ContextRole stream(helper);
    helper->ProcessFrame8(std::forward<A>(a)...);
}

template <class H, class... A> void StreamProcessFrame16(H&& h, A&&... a) {
    PLHlperBase* helper = HelperOf(std::forward<H>(h));
    const PLHlperBase::ContextRole stream(helper);
    helper->ProcessFrame16(std::forward<A>(a)...);
}

template <class H, class... A> PLStillResult* StreamGrabStillFrame(H&& h, A&&... a) {
    PLHlperBase* helper = HelperOf(std::forward<H>(h));
    const PLHlperBase::ContextRole stream(helper);
    return helper->GrabStillFrame(std::forward<A>(a)...);
}

} // namespace lvxtest
