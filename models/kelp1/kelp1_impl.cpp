// The cameras of the Kelp1 line and the factories their catalog rows hold.
#include "core/catalog/model_factories.h"
#include "models/common/model_impl.h"
#include "models/kelp1/kelp1.h"

using ImplKelp1CV3 = ModelCamera<CKelp1CV3, kelp1::kSpecCV3>;
using ImplKelp1MV3 = ModelCamera<CKelp1MV3, kelp1::kSpecMV3>;
using ImplKelp1C = ModelCamera<CKelp1C, kelp1::kSpecC>;
using ImplKelp1M = ModelCamera<CKelp1M, kelp1::kSpecM>;

BaseImpl* CreateImplKelp1CV3(const plat::wchar16* id, Implcfg* store, const ModelInfo* info) {
    return ImplKelp1CV3::Create(id, store, info);
}
BaseImpl* CreateImplKelp1MV3(const plat::wchar16* id, Implcfg* store, const ModelInfo* info) {
    return ImplKelp1MV3::Create(id, store, info);
}
BaseImpl* CreateImplKelp1C(const plat::wchar16* id, Implcfg* store, const ModelInfo* info) {
    return ImplKelp1C::Create(id, store, info);
}
BaseImpl* CreateImplKelp1M(const plat::wchar16* id, Implcfg* store, const ModelInfo* info) {
    return ImplKelp1M::Create(id, store, info);
}
