// The drivers of this layer as the catalog reaches them: the factory of each model by the name the catalog
// rows give, registered while the program's static objects are built. Linked into every program that links
// the models (models/CMakeLists.txt), so a program with the drivers always has them registered.
#include "core/catalog/model_drivers.h"
#include "models/common/model_factories.h"

namespace {

constexpr ModelDriver kModelDrivers[] = {
    {"ImplKelp1CV3::Create", &CreateImplKelp1CV3},     {"ImplKelp1MV3::Create", &CreateImplKelp1MV3},
    {"ImplKelp1C::Create", &CreateImplKelp1C},         {"ImplKelp1M::Create", &CreateImplKelp1M},
    {"ImplKelp2C::Create", &CreateImplKelp2C},         {"ImplKelp2M::Create", &CreateImplKelp2M},
    {"ImplSorrel1CV2::Create", &CreateImplSorrel1CV2}, {"ImplSorrel1MV2::Create", &CreateImplSorrel1MV2},
    {"ImplSorrel1M::Create", &CreateImplSorrel1M},     {"ImplSorrel1C::Create", &CreateImplSorrel1C},
    {"ImplSorrel2C::Create", &CreateImplSorrel2C},     {"ImplSorrel3C::Create", &CreateImplSorrel3C},
    {"ImplSorrel4M::Create", &CreateImplSorrel4M},     {"ImplSorrel4C::Create", &CreateImplSorrel4C},
    {"ImplSorrel5M::Create", &CreateImplSorrel5M},     {"ImplSorrel5C::Create", &CreateImplSorrel5C},
    {"ImplUlmo1M::Create", &CreateImplUlmo1M},         {"ImplUlmo1MV3::Create", &CreateImplUlmo1MV3},
    {"ImplUlmo1C::Create", &CreateImplUlmo1C},         {"ImplUlmo1CV2::Create", &CreateImplUlmo1CV2},
    {"ImplUlmo1CV3::Create", &CreateImplUlmo1CV3},     {"ImplYarrow1M::Create", &CreateImplYarrow1M},
    {"ImplYarrow1C::Create", &CreateImplYarrow1C},     {"ImplYarrow2M::Create", &CreateImplYarrow2M},
    {"ImplYarrow2C::Create", &CreateImplYarrow2C},     {"ImplYarrow1CX::Create", &CreateImplYarrow1CX},
    {"ImplKelp3C::Create", &CreateImplKelp3C},         {"ImplKelp3M::Create", &CreateImplKelp3M},
    {"ImplKelp4C::Create", &CreateImplKelp4C},         {"ImplDune1C::Create", &CreateImplDune1C},
    {"ImplDune1M::Create", &CreateImplDune1M},         {"ImplDune2C::Create", &CreateImplDune2C},
};

[[maybe_unused]] const bool g_driversRegistered = (RegisterModelDrivers(kModelDrivers), true);

} // namespace
