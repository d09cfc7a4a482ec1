// The cameras of the Ulmo and Yarrow lines and the factories their catalog rows hold.
#include "core/catalog/model_factories.h"
#include "models/cmos/cmos_dialect.h"
#include "models/cmos/yarrow_sony.h"
#include "models/common/model_impl.h"

using ImplUlmo1M = ModelCamera<CUlmo1M, cmosdialect::kSpecUlmo1M>;
using ImplUlmo1MV3 = ModelCamera<CUlmo1MV3, cmosdialect::kSpecUlmo1MV3>;
using ImplUlmo1C = ModelCamera<CUlmo1C, cmosdialect::kSpecUlmo1C>;
using ImplUlmo1CV2 = ModelCamera<CUlmo1CV2, cmosdialect::kSpecUlmo1CV2>;
using ImplUlmo1CV3 = ModelCamera<CUlmo1CV3, cmosdialect::kSpecUlmo1CV3>;
using ImplYarrow1M = ModelCamera<CYarrow1M, cmosdialect::kSpecYarrow1M>;
using ImplYarrow1C = ModelCamera<CYarrow1C, cmosdialect::kSpecYarrow1C>;
using ImplYarrow2M = ModelCamera<CYarrow2M, yarrowsony::kSpecYarrow2M>;
using ImplYarrow2C = ModelCamera<CYarrow2C, yarrowsony::kSpecYarrow2C>;
using ImplYarrow1CX = ModelCamera<CYarrow1CX, yarrowsony::kSpecYarrow1CX>;

#define LVX_CMOS_FACTORY(name)                                                                               \
    BaseImpl* Create##name(const plat::wchar16* id, Implcfg* store, const ModelInfo* info) {                 \
        return name::Create(id, store, info);                                                                \
    }
LVX_CMOS_FACTORY(ImplUlmo1M)
LVX_CMOS_FACTORY(ImplUlmo1MV3)
LVX_CMOS_FACTORY(ImplUlmo1C)
LVX_CMOS_FACTORY(ImplUlmo1CV2)
LVX_CMOS_FACTORY(ImplUlmo1CV3)
LVX_CMOS_FACTORY(ImplYarrow1M)
LVX_CMOS_FACTORY(ImplYarrow1C)
LVX_CMOS_FACTORY(ImplYarrow2M)
LVX_CMOS_FACTORY(ImplYarrow2C)
LVX_CMOS_FACTORY(ImplYarrow1CX)
#undef LVX_CMOS_FACTORY
