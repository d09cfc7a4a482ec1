// The cameras of the Kelp3, Kelp4 and Dune lines and the factories their catalog rows hold.
#include "core/catalog/model_factories.h"
#include "models/common/model_impl.h"
#include "models/dune_board/dune_board.h"

using ImplKelp3C = ModelCamera<CKelp3C, dune::kSpecKelp3C>;
using ImplKelp3M = ModelCamera<CKelp3M, dune::kSpecKelp3M>;
using ImplKelp4C = ModelCamera<CKelp4C, dune::kSpecKelp4C>;
using ImplDune1C = ModelCamera<CDune1C, dune::kSpecDune1C>;
using ImplDune1M = ModelCamera<CDune1M, dune::kSpecDune1M>;
using ImplDune2C = ModelCamera<CDune2C, dune::kSpecDune2C>;

BaseImpl* CreateImplKelp3C(const plat::wchar16* id, Implcfg* store, const ModelInfo* info) {
    return ImplKelp3C::Create(id, store, info);
}
BaseImpl* CreateImplKelp3M(const plat::wchar16* id, Implcfg* store, const ModelInfo* info) {
    return ImplKelp3M::Create(id, store, info);
}
BaseImpl* CreateImplKelp4C(const plat::wchar16* id, Implcfg* store, const ModelInfo* info) {
    return ImplKelp4C::Create(id, store, info);
}
BaseImpl* CreateImplDune1C(const plat::wchar16* id, Implcfg* store, const ModelInfo* info) {
    return ImplDune1C::Create(id, store, info);
}
BaseImpl* CreateImplDune1M(const plat::wchar16* id, Implcfg* store, const ModelInfo* info) {
    return ImplDune1M::Create(id, store, info);
}
BaseImpl* CreateImplDune2C(const plat::wchar16* id, Implcfg* store, const ModelInfo* info) {
    return ImplDune2C::Create(id, store, info);
}
