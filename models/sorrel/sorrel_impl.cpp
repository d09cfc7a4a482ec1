// The cameras of the Sorrel line and the factories their catalog rows hold. CSorrel2C takes the helper's
// skip link as well (model_impl.h passes it to a device whose constructor asks for it).
#include "models/common/model_factories.h"
#include "models/common/model_impl.h"
#include "models/sorrel/sorrel.h"

LVX_MODEL_CAMERA(ImplSorrel1CV2, CSorrel1CV2, sorrel::kSorrel1CV2)
LVX_MODEL_CAMERA(ImplSorrel1MV2, CSorrel1MV2, sorrel::kSorrel1MV2)
LVX_MODEL_CAMERA(ImplSorrel1M, CSorrel1M, sorrel::kSorrel1M)
LVX_MODEL_CAMERA(ImplSorrel1C, CSorrel1C, sorrel::kSorrel1C)
LVX_MODEL_CAMERA(ImplSorrel2C, CSorrel2C, sorrel::kSorrel2C)
LVX_MODEL_CAMERA(ImplSorrel3C, CSorrel3C, sorrel::kSorrel3C)
LVX_MODEL_CAMERA(ImplSorrel4M, CSorrel4M, sorrel::kSorrel4M)
LVX_MODEL_CAMERA(ImplSorrel4C, CSorrel4C, sorrel::kSorrel4C)
LVX_MODEL_CAMERA(ImplSorrel5M, CSorrel5M, sorrel::kSorrel5M)
LVX_MODEL_CAMERA(ImplSorrel5C, CSorrel5C, sorrel::kSorrel5C)

static_assert(kDeviceTakesSkipLink<CSorrel2C>);
