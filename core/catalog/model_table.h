// The model catalog: one row per camera model and USB variant, binding up to three USB product ids to the
// model's factory and to its two records. The rows are fixed when the module image is loaded (the whole
// table is constant-initialised, so no static initialiser of any other file can see it half filled) and
// read-only afterwards; readers use g_modelTable and the records directly, without locking.
#pragma once

#include "core/catalog/model_info.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

class BaseImpl; // the camera object
class Implcfg;  // the per-camera configuration store

// Builds one camera object: the camera id (the id part of the open text, without parameters), the store
// built for this open and the row's model record. Device-open failures stay inside the object.
using ModelFactory = BaseImpl* (*)(const plat::wchar16* id, Implcfg* store, const ModelInfo* info);

// One catalog row.
struct ModelTableEntry {
    std::uint16_t pid[3];      // USB product ids; 0 = unused slot, never matches a device
    ModelFactory factory;      // null while the model's driver is missing
    const ModelInfo* info;     // null marks an empty row
    const ModelInfoV1* infoV1; // the short record of the same row
};
static_assert(offsetof(ModelTableEntry, pid) == 0);
static_assert(offsetof(ModelTableEntry, factory) == 8);
static_assert(offsetof(ModelTableEntry, info) == 16);
static_assert(offsetof(ModelTableEntry, infoV1) == 24);
static_assert(sizeof(ModelTableEntry) == 32);

constexpr std::size_t kModelTableSize = 1024;

// The declared values of one row, as registration takes them.
struct ModelDeclaration {
    const plat::wchar16* name;
    std::uint64_t flags; // declared flags; registration derives the ones readers see
    bool usb2;           // a USB 2 row: the "(USB2.0)" variants and the Pilot line
    std::uint32_t previewCount;
    Resolution res[kModelMaxResolutions];
    std::uint16_t pid[2]; // 0 where the row has only one product id
    std::uint32_t maxFan;
    std::uint32_t maxSpeed;
    float pixelWidth;
    float pixelHeight;
    ModelFactory factory;    // null until the model's driver exists
    const char* factoryName; // the factory this row gets, for example "ImplKelp1C::Create"
};

// The flags readers see for the declared flags of a row: on a USB 2 row the USB 3 bit becomes the
// USB-3-on-USB-2 bit; Flush implies NoCpuThreads, ConvGainHdr implies ConvGain, Legacy1 or Legacy2
// implies Legacy36.
constexpr std::uint64_t DeriveModelFlags(std::uint64_t declared, bool usb2) {
    std::uint64_t f = declared;
    if (usb2 && (f & ModelFlag::Usb3)) f = (f & ~ModelFlag::Usb3) | ModelFlag::Usb3OnUsb2;
    if (f & ModelFlag::Flush) f |= ModelFlag::NoCpuThreads;
    if (f & ModelFlag::ConvGainHdr) f |= ModelFlag::ConvGain;
    if (f & (ModelFlag::Legacy1 | ModelFlag::Legacy2)) f |= ModelFlag::Legacy36;
    return f;
}

// The table and its two record pools; row i always uses pool entry i. Rows point into their own pools,
// so a catalog is never copied.
struct ModelCatalog {
    std::array<ModelTableEntry, kModelTableSize> rows{};
    std::array<ModelInfo, kModelTableSize> info{};
    std::array<ModelInfoV1, kModelTableSize> infoV1{};
    // Rows filled so far. Rows are filled only by Register, in order, so rows[used] is the first empty row.
    std::size_t used = 0;

    constexpr ModelCatalog() = default;
    ModelCatalog(const ModelCatalog&) = delete;
    ModelCatalog& operator=(const ModelCatalog&) = delete;

    // Registers the rows in order. Evaluated at compile time for the module's catalog, where running out
    // of rows stops the build.
    constexpr explicit ModelCatalog(std::span<const ModelDeclaration> declared) {
        for (const ModelDeclaration& d : declared)
            if (!Register(d)) throw "model catalog full";
    }

    // Registers one row in the first empty row. False, with nothing written, when every row is taken or
    // the declaration lists no preview resolution or more than 16.
    constexpr bool Register(const ModelDeclaration& d) {
        if (d.previewCount == 0 || d.previewCount > kModelMaxResolutions || used == kModelTableSize)
            return false;
        const std::size_t i = used++;

        ModelTableEntry& row = rows[i];
        ModelInfo& mi = info[i];
        ModelInfoV1& v1 = infoV1[i];
        row.info = &mi;
        row.infoV1 = &v1;
        mi.name = d.name;
        mi.flags = DeriveModelFlags(d.flags, d.usb2);
        mi.previewCount = d.previewCount;
        for (std::size_t r = 0; r < kModelMaxResolutions; ++r)
            mi.res[r] = r < d.previewCount ? d.res[r] : Resolution{0, 0};
        row.pid[0] = d.pid[0];
        row.pid[1] = d.pid[1];
        row.pid[2] = 0;
        mi.maxFan = d.maxFan;
        mi.maxSpeed = d.maxSpeed;
        mi.pixelWidth = d.pixelWidth;
        mi.pixelHeight = d.pixelHeight;
        mi.ioCount = 0;
        mi.stillCount = 0;
        row.factory = d.factory;

        v1.name = mi.name;
        v1.flags = static_cast<std::uint32_t>(mi.flags);
        v1.maxSpeed = mi.maxSpeed;
        v1.previewCount = mi.previewCount;
        v1.stillCount = mi.stillCount;
        for (std::size_t r = 0; r < kModelMaxResolutions; ++r)
            v1.res[r] = mi.res[r];
        return true;
    }

    // The first row (of all rows) carrying the product id in any slot; null for 0 or an unknown id.
    const ModelTableEntry* FindByProductId(std::uint16_t pid) const;
    // The rows from row 0 up to the first empty row.
    std::span<const ModelTableEntry> RegisteredRows() const;
    // The short record of the row whose full record is `mi` (searching all rows); null when none is.
    const ModelInfoV1* FindInfoV1(const ModelInfo* mi) const;
    // Calls fn(row, pid) for every nonzero product id of the registered rows, rows in order, slots in order.
    template <class Fn> void ForEachProductId(Fn&& fn) const {
        for (const ModelTableEntry& row : RegisteredRows())
            for (std::uint16_t pid : row.pid)
                if (pid != 0) fn(row, pid);
    }
};

// The module's catalog and its table.
extern const ModelCatalog g_modelCatalog;
extern const std::array<ModelTableEntry, kModelTableSize>& g_modelTable;

// The declared rows of the module's catalog, in registration order (row i is declaration i).
std::span<const ModelDeclaration> ModelDeclarations();

// Lookups on the module's catalog.
inline const ModelTableEntry* FindModelByProductId(std::uint16_t pid) {
    return g_modelCatalog.FindByProductId(pid);
}
inline std::span<const ModelTableEntry> RegisteredModelRows() {
    return g_modelCatalog.RegisteredRows();
}
inline const ModelInfoV1* FindModelInfoV1(const ModelInfo* mi) {
    return g_modelCatalog.FindInfoV1(mi);
}
// Row number of a row of g_modelTable; kModelTableSize for a pointer that is not one.
std::size_t ModelRowIndex(const ModelTableEntry* row);
// The factory a row gets once its driver exists ("ImplKelp1C::Create"); null for an undeclared row.
const char* ModelFactoryName(std::size_t row);
// Number of registered product ids and of distinct factories over the registered rows.
std::size_t ModelProductIdCount();
std::size_t ModelFactoryCount();

// Calls the row's factory. A row without a factory (its driver is not built in) logs the failure and
// gives null; the caller then still owns the store.
BaseImpl* CallModelFactory(const ModelTableEntry& row, const plat::wchar16* id, Implcfg* store);
