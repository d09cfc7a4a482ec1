// The table of model drivers the models layer registers, and the catalog rows' way into it.
#include "core/catalog/model_drivers.h"
#include "core/runtime/log.h"

#include <string>

namespace {

std::span<const ModelDriver>& Registered() {
    static std::span<const ModelDriver> drivers;
    return drivers;
}

} // namespace

void RegisterModelDrivers(std::span<const ModelDriver> drivers) {
    Registered() = drivers;
}

ModelFactory FindModelDriver(std::string_view name) {
    for (const ModelDriver& d : Registered())
        if (d.name == name) return d.create;
    return nullptr;
}

BaseImpl* CallModelDriver(const plat::wchar16* id, Implcfg* store, const ModelInfo* info) {
    // The module's rows hold records of the module's catalog: the record gives the row.
    const ModelInfo* first = g_modelCatalog.info.data();
    const char* name = info != nullptr && info >= first && info < first + g_modelCatalog.info.size()
                           ? ModelFactoryName(static_cast<std::size_t>(info - first))
                           : nullptr;
    if (const ModelFactory create = name != nullptr ? FindModelDriver(name) : nullptr)
        return create(id, store, info);
    if (LogError()) {
        const std::string model =
            info != nullptr && info->name != nullptr ? plat::toUtf8(info->name) : "(none)";
        LogPrint("%s: no driver for %s (%s)", __func__, model.c_str(), name != nullptr ? name : "no factory");
    }
    return nullptr;
}
