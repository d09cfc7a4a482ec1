// Slot bodies of the camera object generated from the slot tables: every operation answers "nothing here"
// (E_NOTIMPL, 0 or nothing) until the camera object overrides it; Rule slots are computed through the other
// slots of the same object; Split slots, whose names two bases share with different meanings, are final here
// and go to the owner's function <interface>_<name> (so one override can never answer for both bases, and a
// model class joined to the camera object cannot take such a slot over by accident), through the owner's slot
// entry, as every other slot goes through it (camera/slot_gate.h).
#pragma once

#include "camera/velkor_interfaces.h"

#define LVX_DEFAULT_SLOT(iface, kind, result, type, name, params, args)                                     \
    LVX_DEFAULT_##kind(iface, result, type, name, params, args)
#define LVX_DEFAULT_Fwd(iface, result, type, name, params, args)                                            \
    type name params override { LVX_SLOT_NONE_##result }
#define LVX_DEFAULT_Rule(iface, result, type, name, params, args)                                           \
    type name params final { return velkor_rule::name(this, LVX_UNPAREN args); }
#define LVX_DEFAULT_Split(iface, result, type, name, params, args)                                          \
    type name params final {                                                                                 \
        LVX_SLOT_GATED(static_cast<Owner*>(this), result, static_cast<Owner*>(this)->iface##_##name args)    \
    }
#define LVX_DEFAULT_End LVX_DEFAULT_Fwd

// A slot's body through the owner's slot entry (`self->EnterSlot()`, a StreamSession::Call): `call` runs
// counted among the calls in flight; once close has begun the slot answers as a slot without a camera
// object (E_UNEXPECTED, 0 or nothing) and touches nothing else.
#define LVX_SLOT_GATED(self, result, call)                                                                   \
    const auto slotEntry_ = (self)->EnterSlot();                                                             \
    if (!slotEntry_) { LVX_SLOT_NOTARGET_##result }                                                          \
    return call;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"

// The primary table: IVelkor followed by VelkorImplBase.
template <class Owner> class VelkorImplSlots : public VelkorImplBase {
  public:
    LVX_SLOTS_IVelkor(LVX_DEFAULT_SLOT) LVX_SLOTS_VelkorImplBase(LVX_DEFAULT_SLOT)

  protected:
    ~VelkorImplSlots() = default;
};

#define LVX_DECLARE_DEFAULTS(iface)                                                                          \
    template <class Owner> class iface##Slots : public iface {                                               \
      public:                                                                                                \
        LVX_SLOTS_##iface(LVX_DEFAULT_SLOT)                                                                  \
                                                                                                             \
      protected:                                                                                             \
        ~iface##Slots() = default;                                                                           \
    };
LVX_DECLARE_DEFAULTS(IVelkorStillImage)
LVX_DECLARE_DEFAULTS(IVelkorSerialNumber)
LVX_DECLARE_DEFAULTS(IVelkorInternal)
LVX_DECLARE_DEFAULTS(IVelkorProcessFlag)
LVX_DECLARE_DEFAULTS(IVelkorPreset)
LVX_DECLARE_DEFAULTS(IVelkorInternalInternal)
LVX_DECLARE_DEFAULTS(IVelkorVersion)
LVX_DECLARE_DEFAULTS(IVelkorST4)
#undef LVX_DECLARE_DEFAULTS

#pragma GCC diagnostic pop
