// The factories of the model drivers built into the module. The catalog rows reach them by name through
// the table model_drivers.cpp registers.
#pragma once

#include "platform/text.h"

// Declares one factory function per listed driver class, all with the same signature, by expanding
// a single macro that is undefined again after the list.
class BaseImpl;
class Implcfg;
struct ModelInfo;

// The name is pasted after Create, so ImplKelp1C declares CreateImplKelp1C, the name
// LVX_MODEL_CAMERA gives its definition. The macro supplies the semicolon.
#define LVX_MODEL_FACTORY(name)                                                                              \
    BaseImpl* Create##name(const plat::wchar16* id, Implcfg* store, const ModelInfo* info);
// A factory defined through LVX_MODEL_CAMERA returns null, leaving the store with the caller, when
// building throws; a device that merely fails to open still yields a camera.
LVX_MODEL_FACTORY(ImplKelp1CV3)
LVX_MODEL_FACTORY(ImplKelp1MV3)
LVX_MODEL_FACTORY(ImplKelp1C)
LVX_MODEL_FACTORY(ImplKelp1M)
LVX_MODEL_FACTORY(ImplKelp2C)
LVX_MODEL_FACTORY(ImplKelp2M)
LVX_MODEL_FACTORY(ImplSorrel1CV2)
LVX_MODEL_FACTORY(ImplSorrel1MV2)
LVX_MODEL_FACTORY(ImplSorrel1M)
LVX_MODEL_FACTORY(ImplSorrel1C)
LVX_MODEL_FACTORY(ImplSorrel2C)
LVX_MODEL_FACTORY(ImplSorrel3C)
LVX_MODEL_FACTORY(ImplSorrel4M)
LVX_MODEL_FACTORY(ImplSorrel4C)
LVX_MODEL_FACTORY(ImplSorrel5M)
LVX_MODEL_FACTORY(ImplSorrel5C)
LVX_MODEL_FACTORY(ImplUlmo1M)
LVX_MODEL_FACTORY(ImplUlmo1MV3)
LVX_MODEL_FACTORY(ImplUlmo1C)
LVX_MODEL_FACTORY(ImplUlmo1CV2)
LVX_MODEL_FACTORY(ImplUlmo1CV3)
LVX_MODEL_FACTORY(ImplYarrow1M)
LVX_MODEL_FACTORY(ImplYarrow1C)
LVX_MODEL_FACTORY(ImplYarrow2M)
LVX_MODEL_FACTORY(ImplYarrow2C)
LVX_MODEL_FACTORY(ImplYarrow1CX)
LVX_MODEL_FACTORY(ImplKelp3C)
LVX_MODEL_FACTORY(ImplKelp3M)
LVX_MODEL_FACTORY(ImplKelp4C)
LVX_MODEL_FACTORY(ImplDune1C)
LVX_MODEL_FACTORY(ImplDune1M)
LVX_MODEL_FACTORY(ImplDune2C)
#undef LVX_MODEL_FACTORY
