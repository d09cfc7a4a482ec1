// The model drivers as the catalog reaches them. The drivers live in the models layer, above the catalog:
// that layer registers its table of factories by name while the program's static objects are built, and
// every catalog row whose driver is built in holds CallModelDriver, which calls the factory registered
// under the row's factory name.
#pragma once

#include "core/catalog/model_table.h"

#include <span>
#include <string_view>

struct ModelDriver {
    std::string_view name; // the factory name the catalog rows give, for example "ImplKelp1C::Create"
    ModelFactory create;
};

// Takes the drivers of the program (called once, by the models layer, while static objects are built).
void RegisterModelDrivers(std::span<const ModelDriver> drivers);
// The registered factory of that name; null when no driver of that name is registered.
ModelFactory FindModelDriver(std::string_view name);
// The factory of every catalog row whose driver is built in: calls the driver registered under the row's
// factory name. Without one (a program that does not link the models) it logs the failure and gives null.
BaseImpl* CallModelDriver(const plat::wchar16* id, Implcfg* store, const ModelInfo* info);
