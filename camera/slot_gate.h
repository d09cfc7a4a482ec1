// SlotGate<Camera>: the camera object as the application reaches it. Each slot of the IVelkor family that the
// camera object carries enters the stream session's gate before it runs Camera's own operation, and leaves it
// as it returns (LVX_SLOT_GATED; the Split slots go through the same entry where the slot tables route them).
// That is the one place where a call is counted in flight: close() refuses every call that comes after it
// began (E_UNEXPECTED, 0 or nothing), stops the stream, which ends every wait a call in flight may be in, and
// frees the camera only once each call in flight has returned. close itself (the End slot) is not counted,
// since it waits for the others; the Rule slots are computed through the gated ones.
//
// The most derived class of every camera object derives from it (ModelCamera), so that no override of a model
// class below it can bypass the entry.
#pragma once

#include "camera/base_impl.h"

// clang-format off
#define LVX_GATED_SLOT(iface, kind, result, type, name, params, args)                                       \
    LVX_GATED_##kind(iface, result, type, name, params, args)
#define LVX_GATED_Fwd(iface, result, type, name, params, args)                                              \
    type name params override { LVX_SLOT_GATED(this, result, Camera::name args) }
#define LVX_GATED_Rule(iface, result, type, name, params, args)
#define LVX_GATED_Split(iface, result, type, name, params, args)
#define LVX_GATED_End(iface, result, type, name, params, args)

template <class Camera> class SlotGate : public Camera {
  public:
    using Camera::Camera;

    LVX_SLOTS_IVelkor(LVX_GATED_SLOT) LVX_SLOTS_VelkorImplBase(LVX_GATED_SLOT)
    LVX_SLOTS_IVelkorStillImage(LVX_GATED_SLOT) LVX_SLOTS_IVelkorSerialNumber(LVX_GATED_SLOT)
    LVX_SLOTS_IVelkorInternal(LVX_GATED_SLOT) LVX_SLOTS_IVelkorProcessFlag(LVX_GATED_SLOT)
    LVX_SLOTS_IVelkorPreset(LVX_GATED_SLOT) LVX_SLOTS_IVelkorInternalInternal(LVX_GATED_SLOT)
    LVX_SLOTS_IVelkorVersion(LVX_GATED_SLOT) LVX_SLOTS_IVelkorST4(LVX_GATED_SLOT)
};
// clang-format on
