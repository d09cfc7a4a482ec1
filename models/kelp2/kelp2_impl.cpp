// The cameras of the Kelp2 line and the factories their catalog rows hold.
#include "core/catalog/model_factories.h"
#include "models/common/model_impl.h"
#include "models/kelp2/kelp2.h"

using ImplKelp2C = ModelCamera<CKelp2C, kelp2::kSpecC>;
using ImplKelp2M = ModelCamera<CKelp2M, kelp2::kSpecM>;

BaseImpl* CreateImplKelp2C(const plat::wchar16* id, Implcfg* store, const ModelInfo* info) {
    return ImplKelp2C::Create(id, store, info);
}
BaseImpl* CreateImplKelp2M(const plat::wchar16* id, Implcfg* store, const ModelInfo* info) {
    return ImplKelp2M::Create(id, store, info);
}
