// The cameras of the Kelp1 line and the factories their catalog rows hold.
#include "models/common/model_factories.h"
#include "models/common/model_impl.h"
#include "models/kelp1/kelp1.h"

LVX_MODEL_CAMERA(ImplKelp1CV3, CKelp1CV3, kelp1::kSpecCV3)
LVX_MODEL_CAMERA(ImplKelp1MV3, CKelp1MV3, kelp1::kSpecMV3)
LVX_MODEL_CAMERA(ImplKelp1C, CKelp1C, kelp1::kSpecC)
LVX_MODEL_CAMERA(ImplKelp1M, CKelp1M, kelp1::kSpecM)
