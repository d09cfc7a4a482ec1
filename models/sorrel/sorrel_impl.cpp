// The cameras of the Sorrel line and the factories their catalog rows hold. CSorrel2C takes the helper's
// skip link as well (model_impl.h passes it to a device whose constructor asks for it).
#include "core/catalog/model_factories.h"
#include "models/common/model_impl.h"
#include "models/sorrel/sorrel.h"

using ImplSorrel1CV2 = ModelCamera<CSorrel1CV2, sorrel::kSorrel1CV2>;
using ImplSorrel1MV2 = ModelCamera<CSorrel1MV2, sorrel::kSorrel1MV2>;
using ImplSorrel1M = ModelCamera<CSorrel1M, sorrel::kSorrel1M>;
using ImplSorrel1C = ModelCamera<CSorrel1C, sorrel::kSorrel1C>;
using ImplSorrel2C = ModelCamera<CSorrel2C, sorrel::kSorrel2C>;
using ImplSorrel3C = ModelCamera<CSorrel3C, sorrel::kSorrel3C>;
using ImplSorrel4M = ModelCamera<CSorrel4M, sorrel::kSorrel4M>;
using ImplSorrel4C = ModelCamera<CSorrel4C, sorrel::kSorrel4C>;
using ImplSorrel5M = ModelCamera<CSorrel5M, sorrel::kSorrel5M>;
using ImplSorrel5C = ModelCamera<CSorrel5C, sorrel::kSorrel5C>;

static_assert(kDeviceTakesSkipLink<CSorrel2C>);

#define LVX_SORREL_FACTORY(name)                                                                             \
    BaseImpl* Create##name(const plat::wchar16* id, Implcfg* store, const ModelInfo* info) {                 \
        return name::Create(id, store, info);                                                                \
    }
LVX_SORREL_FACTORY(ImplSorrel1CV2)
LVX_SORREL_FACTORY(ImplSorrel1MV2)
LVX_SORREL_FACTORY(ImplSorrel1M)
LVX_SORREL_FACTORY(ImplSorrel1C)
LVX_SORREL_FACTORY(ImplSorrel2C)
LVX_SORREL_FACTORY(ImplSorrel3C)
LVX_SORREL_FACTORY(ImplSorrel4M)
LVX_SORREL_FACTORY(ImplSorrel4C)
LVX_SORREL_FACTORY(ImplSorrel5M)
LVX_SORREL_FACTORY(ImplSorrel5C)
#undef LVX_SORREL_FACTORY
