// The cameras of the Ulmo and Yarrow lines and the factories their catalog rows hold.
#include "models/cmos/cmos_dialect.h"
#include "models/cmos/yarrow_sony.h"
#include "models/common/model_factories.h"
#include "models/common/model_impl.h"

// Each row ties one camera name to a device class and that class's constant spec. For the Ulmo1
// and Yarrow1 rows the spec is the same object the class passes to CCmosDialect, so a new row must
// repeat that pairing exactly.
LVX_MODEL_CAMERA(ImplUlmo1M, CUlmo1M, cmosdialect::kSpecUlmo1M)
LVX_MODEL_CAMERA(ImplUlmo1MV3, CUlmo1MV3, cmosdialect::kSpecUlmo1MV3)
LVX_MODEL_CAMERA(ImplUlmo1C, CUlmo1C, cmosdialect::kSpecUlmo1C)
LVX_MODEL_CAMERA(ImplUlmo1CV2, CUlmo1CV2, cmosdialect::kSpecUlmo1CV2)
LVX_MODEL_CAMERA(ImplUlmo1CV3, CUlmo1CV3, cmosdialect::kSpecUlmo1CV3)
LVX_MODEL_CAMERA(ImplYarrow1M, CYarrow1M, cmosdialect::kSpecYarrow1M)
LVX_MODEL_CAMERA(ImplYarrow1C, CYarrow1C, cmosdialect::kSpecYarrow1C)
LVX_MODEL_CAMERA(ImplYarrow2M, CYarrow2M, yarrowsony::kSpecYarrow2M)
LVX_MODEL_CAMERA(ImplYarrow2C, CYarrow2C, yarrowsony::kSpecYarrow2C)
LVX_MODEL_CAMERA(ImplYarrow1CX, CYarrow1CX, yarrowsony::kSpecYarrow1CX)
