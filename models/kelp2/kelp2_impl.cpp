// The cameras of the Kelp2 line and the factories their catalog rows hold.
#include "models/common/model_factories.h"
#include "models/common/model_impl.h"
#include "models/kelp2/kelp2.h"

LVX_MODEL_CAMERA(ImplKelp2C, CKelp2C, kelp2::kSpecC)
LVX_MODEL_CAMERA(ImplKelp2M, CKelp2M, kelp2::kSpecM)
