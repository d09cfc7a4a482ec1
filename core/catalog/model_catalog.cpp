// The module's model catalog: the declared rows and their registration, done while the image is loaded.
#include "core/catalog/model_drivers.h"
#include "core/catalog/model_table.h"

#include <cstring>
#include <initializer_list>
#include <string_view>

namespace {

// These name the value given to Row's usb2 parameter, which is why the USB 3 constant is false and
// the USB 2 one true.
constexpr bool kUsb3 = false;
constexpr bool kUsb2 = true;

// A row with one id writes just {0x11ea}; second then stays 0, which marks an unused slot. Zero
// can therefore never serve as a real product id, and FindByProductId refuses it.
struct ProductIds {
    std::uint16_t first;
    std::uint16_t second = 0;
};

// One declared row, in the order of the catalog's columns: display name, product ids, factory, declared
// flags, USB 2 row, maximum speed, preview resolutions (largest first), square pixel size, maximum fan.
constexpr ModelDeclaration Row(const plat::wchar16* name, ProductIds pids, const char* factoryName,
                               std::uint64_t flags, bool usb2, std::uint32_t maxSpeed,
                               std::initializer_list<Resolution> preview, float pixel, std::uint32_t maxFan) {
    // Zeroing the whole declaration first leaves the unused resolution entries at 0x0. Row 13
    // gives one size, so only res[0] is filled and the entries after it stay zero.
    ModelDeclaration d{};
    d.name = name;
    // Flags are stored exactly as declared, and the two rows of a USB 3 camera share one value.
    // Rows 0 and 1 both give 0x836b24c9, whose low byte 0xc9 sets bits 0, 3, 6 and 7 (Base, Roi,
    // Usb3, Tec). The Usb3 bit is thus present on the USB 2 row as well, and usb2 must be read
    // along with the flags to tell the connection.
    d.flags = flags;
    d.usb2 = usb2;
    // This is the length of the list as written, while the copy below stops at
    // kModelMaxResolutions. A row must list no more than that many sizes for the count to match
    // the stored entries.
    d.previewCount = static_cast<std::uint32_t>(preview.size());
    std::size_t i = 0;
    for (const Resolution& r : preview)
        if (i < kModelMaxResolutions) d.res[i++] = r;
    d.pid[0] = pids.first;
    d.pid[1] = pids.second;
    d.maxFan = maxFan;
    d.maxSpeed = maxSpeed;
    d.pixelWidth = pixel;
    d.pixelHeight = pixel;
    d.factory = &CallModelDriver; // the models layer registers the driver under factoryName
    // Every row holds the same function pointer, so this name is the only thing that says which
    // driver a row needs. CallModelDriver gets it back by turning the record's position in the
    // catalog into a row number and asking ModelFactoryName.
    d.factoryName = factoryName;
    return d;
}

// clang-format off
constexpr ModelDeclaration kDeclaredRows[] = {
    /*  0 */ Row(LVX_W("Arvo1C"), {0x11ea}, "ImplKelp1CV3::Create", 0x836b24c9, kUsb3, 3, {{4640, 3506}, {2304, 1750}, {1536, 1160}}, 3.8f, 1),
    /*  1 */ Row(LVX_W("Arvo1C(USB2.0)"), {0x11eb}, "ImplKelp1CV3::Create", 0x836b24c9, kUsb2, 3, {{4640, 3506}, {2304, 1750}, {1536, 1160}}, 3.8f, 1),
    /*  2 */ Row(LVX_W("Brisk1C"), {0x11ca}, "ImplSorrel1CV2::Create", 0x81484649, kUsb3, 2, {{3040, 2048}, {1520, 1024}}, 2.4f, 0),
    /*  3 */ Row(LVX_W("Brisk1C(USB2.0)"), {0x11cb}, "ImplSorrel1CV2::Create", 0x81484649, kUsb2, 2, {{3040, 2048}, {1520, 1024}}, 2.4f, 0),
    /*  4 */ Row(LVX_W("Brisk1M"), {0x11cc}, "ImplSorrel1MV2::Create", 0x81484659, kUsb3, 2, {{3040, 2048}, {1520, 1024}}, 2.4f, 0),
    /*  5 */ Row(LVX_W("Brisk1M(USB2.0)"), {0x11cd}, "ImplSorrel1MV2::Create", 0x81484659, kUsb2, 2, {{3040, 2048}, {1520, 1024}}, 2.4f, 0),
    /*  6 */ Row(LVX_W("Pilot1bM"), {0xb124}, "ImplUlmo1M::Create", 0x80402219, kUsb2, 4, {{1280, 960}, {640, 480}}, 3.75f, 0),
    /*  7 */ Row(LVX_W("Pilot1bM"), {0xb134, 0xb136}, "ImplUlmo1MV3::Create", 0x80682219, kUsb2, 4, {{1280, 960}, {640, 480}}, 3.75f, 0),
    /*  8 */ Row(LVX_W("Pilot1bC"), {0xb122}, "ImplUlmo1C::Create", 0x80400209, kUsb2, 4, {{1280, 960}, {640, 480}}, 3.75f, 0),
    /*  9 */ Row(LVX_W("Pilot1bC"), {0xb123}, "ImplUlmo1CV2::Create", 0x80402209, kUsb2, 4, {{1280, 960}, {640, 480}}, 3.75f, 0),
    /* 10 */ Row(LVX_W("Pilot1bC"), {0xb133}, "ImplUlmo1CV3::Create", 0x80682209, kUsb2, 4, {{1280, 960}, {640, 480}}, 3.75f, 0),
    /* 11 */ Row(LVX_W("Pilot1M"), {0x1004}, "ImplYarrow1M::Create", 0x80682219, kUsb2, 4, {{1280, 960}, {640, 480}}, 3.75f, 0),
    /* 12 */ Row(LVX_W("Pilot1C"), {0x1003}, "ImplYarrow1C::Create", 0x80682209, kUsb2, 4, {{1280, 960}, {640, 480}}, 3.75f, 0),
    /* 13 */ Row(LVX_W("Pilot2M"), {0x10ff}, "ImplYarrow2M::Create", 0x85482219, kUsb2, 2, {{1920, 1080}}, 2.9f, 0),
    /* 14 */ Row(LVX_W("Pilot2C"), {0x10fe, 0x1367}, "ImplYarrow2C::Create", 0x85482209, kUsb2, 2, {{1920, 1080}}, 2.9f, 0),
    /* 15 */ Row(LVX_W("Brisk2C"), {0x1162}, "ImplSorrel2C::Create", 0x85482669, kUsb3, 2, {{1280, 960}, {640, 480}}, 3.75f, 0),
    /* 16 */ Row(LVX_W("Brisk2C(USB2.0)"), {0x1163}, "ImplSorrel2C::Create", 0x85482669, kUsb2, 2, {{1280, 960}, {640, 480}}, 3.75f, 0),
    /* 17 */ Row(LVX_W("Brisk3C"), {0x117a}, "ImplSorrel3C::Create", 0x85482649, kUsb3, 2, {{1920, 1080}}, 3.75f, 0),
    /* 18 */ Row(LVX_W("Brisk3C(USB2.0)"), {0x117b}, "ImplSorrel3C::Create", 0x85482649, kUsb2, 2, {{1920, 1080}}, 3.75f, 0),
    /* 19 */ Row(LVX_W("Brisk1M"), {0x115c}, "ImplSorrel1M::Create", 0x81484259, kUsb3, 2, {{3040, 2048}, {1520, 1024}}, 2.4f, 0),
    /* 20 */ Row(LVX_W("Brisk1M(USB2.0)"), {0x115d}, "ImplSorrel1M::Create", 0x81484259, kUsb2, 2, {{3040, 2048}, {1520, 1024}}, 2.4f, 0),
    /* 21 */ Row(LVX_W("Brisk1C"), {0x115a}, "ImplSorrel1C::Create", 0x81484249, kUsb3, 2, {{3040, 2048}, {1520, 1024}}, 2.4f, 0),
    /* 22 */ Row(LVX_W("Brisk1C(USB2.0)"), {0x115b}, "ImplSorrel1C::Create", 0x81484249, kUsb2, 2, {{3040, 2048}, {1520, 1024}}, 2.4f, 0),
    /* 23 */ Row(LVX_W("Brisk4M"), {0x1160}, "ImplSorrel4M::Create", 0x85482659, kUsb3, 2, {{1920, 1080}}, 2.9f, 0),
    /* 24 */ Row(LVX_W("Brisk4M(USB2.0)"), {0x1161}, "ImplSorrel4M::Create", 0x85482659, kUsb2, 2, {{1920, 1080}}, 2.9f, 0),
    /* 25 */ Row(LVX_W("Brisk4C"), {0x115e}, "ImplSorrel4C::Create", 0x85482649, kUsb3, 2, {{1920, 1080}}, 2.9f, 0),
    /* 26 */ Row(LVX_W("Brisk4C(USB2.0)"), {0x115f}, "ImplSorrel4C::Create", 0x85482649, kUsb2, 2, {{1920, 1080}}, 2.9f, 0),
    /* 27 */ Row(LVX_W("Brisk5M"), {0x1178}, "ImplSorrel5M::Create", 0x1081482659, kUsb3, 2, {{720, 540}}, 6.9f, 0),
    /* 28 */ Row(LVX_W("Brisk5M(USB2.0)"), {0x1179}, "ImplSorrel5M::Create", 0x1081482659, kUsb2, 2, {{720, 540}}, 6.9f, 0),
    /* 29 */ Row(LVX_W("Brisk5C"), {0x1176}, "ImplSorrel5C::Create", 0x1081482649, kUsb3, 2, {{720, 540}}, 6.9f, 0),
    /* 30 */ Row(LVX_W("Brisk5C(USB2.0)"), {0x1177}, "ImplSorrel5C::Create", 0x1081482649, kUsb2, 2, {{720, 540}}, 6.9f, 0),
    /* 31 */ Row(LVX_W("Arvo1C"), {0x106b}, "ImplKelp1C::Create", 0x816b24c9, kUsb3, 3, {{4640, 3506}, {2304, 1750}, {1536, 1160}}, 3.8f, 1),
    /* 32 */ Row(LVX_W("Arvo1C(USB2.0)"), {0x1075}, "ImplKelp1C::Create", 0x816b24c9, kUsb2, 3, {{4640, 3506}, {2304, 1750}, {1536, 1160}}, 3.8f, 1),
    /* 33 */ Row(LVX_W("Arvo1M"), {0x106d}, "ImplKelp1M::Create", 0x816b24d9, kUsb3, 3, {{4640, 3506}, {2304, 1750}, {1536, 1160}}, 3.8f, 1),
    /* 34 */ Row(LVX_W("Arvo1M(USB2.0)"), {0x1076}, "ImplKelp1M::Create", 0x816b24d9, kUsb2, 3, {{4640, 3506}, {2304, 1750}, {1536, 1160}}, 3.8f, 1),
    /* 35 */ Row(LVX_W("Arvo1M"), {0x11f6}, "ImplKelp1MV3::Create", 0x836b24d9, kUsb3, 3, {{4640, 3506}, {2304, 1750}, {1536, 1160}}, 3.8f, 1),
    /* 36 */ Row(LVX_W("Arvo1M(USB2.0)"), {0x11f7}, "ImplKelp1MV3::Create", 0x836b24d9, kUsb2, 3, {{4640, 3506}, {2304, 1750}, {1536, 1160}}, 3.8f, 1),
    /* 37 */ Row(LVX_W("Arvo2C"), {0x1249}, "ImplKelp2C::Create", 0x10876b24c9, kUsb3, 2, {{1600, 1100}}, 9.0f, 1),
    /* 38 */ Row(LVX_W("Arvo2C(USB2.0)"), {0x124a}, "ImplKelp2C::Create", 0x10876b24c9, kUsb2, 2, {{1600, 1100}}, 9.0f, 1),
    /* 39 */ Row(LVX_W("Arvo2M"), {0x124d}, "ImplKelp2M::Create", 0x10876b24d9, kUsb3, 2, {{1600, 1100}}, 9.0f, 1),
    /* 40 */ Row(LVX_W("Arvo2M(USB2.0)"), {0x124e}, "ImplKelp2M::Create", 0x10876b24d9, kUsb2, 2, {{1600, 1100}}, 9.0f, 1),
    /* 41 */ Row(LVX_W("Arvo3C"), {0x12b7}, "ImplKelp3C::Create", 0x180876b84c9, kUsb3, 2, {{6224, 4168}, {3104, 2084}, {2064, 1386}}, 3.76f, 1),
    /* 42 */ Row(LVX_W("Arvo3C(USB2.0)"), {0x12b8}, "ImplKelp3C::Create", 0x180876b84c9, kUsb2, 2, {{6224, 4168}, {3104, 2084}, {2064, 1386}}, 3.76f, 1),
    /* 43 */ Row(LVX_W("Arvo4C"), {0x12bb}, "ImplKelp4C::Create", 0x180876b44c9, kUsb3, 2, {{3008, 3008}, {1488, 1500}, {992, 998}}, 3.76f, 1),
    /* 44 */ Row(LVX_W("Arvo4C(USB2.0)"), {0x12bc}, "ImplKelp4C::Create", 0x180876b44c9, kUsb2, 2, {{3008, 3008}, {1488, 1500}, {992, 998}}, 3.76f, 1),
    /* 45 */ Row(LVX_W("Arvo5C"), {0x12e0}, "ImplDune1C::Create", 0x180876b84c9, kUsb3, 2, {{9568, 6380}, {4784, 3190}, {3184, 2124}}, 3.76f, 1),
    /* 46 */ Row(LVX_W("Arvo5C(USB2.0)"), {0x12e1}, "ImplDune1C::Create", 0x180876b84c9, kUsb2, 2, {{9568, 6380}, {4784, 3190}, {3184, 2124}}, 3.76f, 1),
    /* 47 */ Row(LVX_W("Arvo5M"), {0x12e2}, "ImplDune1M::Create", 0x180876b84d9, kUsb3, 2, {{9568, 6380}, {4784, 3190}, {3184, 2124}}, 3.76f, 1),
    /* 48 */ Row(LVX_W("Arvo5M(USB2.0)"), {0x12e3}, "ImplDune1M::Create", 0x180876b84d9, kUsb2, 2, {{9568, 6380}, {4784, 3190}, {3184, 2124}}, 3.76f, 1),
    /* 49 */ Row(LVX_W("Arvo6C"), {0x12e4}, "ImplDune2C::Create", 0x180876b44c9, kUsb3, 2, {{6064, 4040}, {3024, 2012}, {2016, 1342}}, 5.94f, 1),
    /* 50 */ Row(LVX_W("Arvo6C(USB2.0)"), {0x12e5}, "ImplDune2C::Create", 0x180876b44c9, kUsb2, 2, {{6064, 4040}, {3024, 2012}, {2016, 1342}}, 5.94f, 1),
    /* 51 */ Row(LVX_W("Pilot1C"), {0x1005}, "ImplYarrow1CX::Create", 0x84482229, kUsb2, 2, {{1280, 960}, {640, 480}}, 3.75f, 0),
    /* 52 */ Row(LVX_W("Arvo3M"), {0x12bf}, "ImplKelp3M::Create", 0x180876b84d9, kUsb3, 2, {{6224, 4168}, {3104, 2084}, {2064, 1386}}, 3.76f, 1),
    /* 53 */ Row(LVX_W("Arvo3M(USB2.0)"), {0x12c0}, "ImplKelp3M::Create", 0x180876b84d9, kUsb2, 2, {{6224, 4168}, {3104, 2084}, {2064, 1386}}, 3.76f, 1),
};
// clang-format on

} // namespace

// constinit makes the compiler reject this definition unless the catalog is built as a constant.
// It is therefore complete before any dynamic initializer runs, and static objects in other source
// files can use it whatever order they are constructed in.
constinit const ModelCatalog g_modelCatalog{kDeclaredRows};
// This is a second name for the catalog's own rows, not a copy, so an entry's address is the same
// through either name. ModelRowIndex depends on that when it is given a pointer returned by
// FindByProductId.
constinit const std::array<ModelTableEntry, kModelTableSize>& g_modelTable = g_modelCatalog.rows;

// The span views the constant array, so it stays valid for the whole run. It shows the rows as
// declared; the registered entries are reached through g_modelCatalog.
std::span<const ModelDeclaration> ModelDeclarations() {
    return kDeclaredRows;
}

const ModelTableEntry* ModelCatalog::FindByProductId(std::uint16_t pid) const {
    // Unused id slots hold 0, so without this test a lookup of 0 would match the first row that
    // has only one id.
    if (pid == 0) return nullptr;
    // Both id slots of a row are compared and the first match in table order wins. For example,
    // 0xb136 is found through the second slot of the Pilot1bM row that also holds 0xb134. The
    // result points into the catalog and must not be freed.
    for (const ModelTableEntry& row : rows)
        for (std::uint16_t slot : row.pid)
            if (slot == pid) return &row;
    return nullptr;
}

std::span<const ModelTableEntry> ModelCatalog::RegisteredRows() const {
    std::size_t n = 0;
    // Registered rows are taken to be a block at the start of the table, and the first entry
    // without a record ends it. An entry placed after a gap would not be listed here, although
    // FindByProductId would still search it.
    while (n < rows.size() && rows[n].info != nullptr)
        ++n;
    return {rows.data(), n};
}

// The record is matched by address, not by content, so the caller must pass the catalog's own
// pointer; a copy of a ModelInfo gives null even when all its fields are equal.
const ModelInfoV1* ModelCatalog::FindInfoV1(const ModelInfo* mi) const {
    // Entries without a record have a null info, so a null argument could otherwise match one of
    // them.
    if (mi == nullptr) return nullptr;
    for (const ModelTableEntry& row : rows)
        if (row.info == mi) return row.infoV1;
    return nullptr;
}

// The search compares addresses, so a null pointer or a pointer to a copied entry is simply not
// found. The answer is then kModelTableSize, one past the last index, and callers must check for
// it before indexing.
std::size_t ModelRowIndex(const ModelTableEntry* row) {
    for (std::size_t i = 0; i < g_modelTable.size(); ++i)
        if (&g_modelTable[i] == row) return i;
    return kModelTableSize;
}

// The limit is the number of declared rows, 54, so index 53 gives a name and 54 gives null.
// Callers pass positions in the registered table, which requires that table to keep the order of
// kDeclaredRows.
const char* ModelFactoryName(std::size_t row) {
    return row < std::size(kDeclaredRows) ? kDeclaredRows[row].factoryName : nullptr;
}

std::size_t ModelProductIdCount() {
    std::size_t n = 0;
    // The callback ignores its arguments and counts calls, which leaves the decision of what
    // counts as a product id to ForEachProductId.
    g_modelCatalog.ForEachProductId([&n](const ModelTableEntry&, std::uint16_t) { ++n; });
    return n;
}

std::size_t ModelFactoryCount() {
    const std::size_t rowCount = RegisteredModelRows().size();
    std::size_t n = 0;
    // A row is counted only if no earlier row has the same factory name. Row 0 makes the count 1,
    // row 1 repeats ImplKelp1CV3::Create and adds nothing, and row 2 makes it 2. The work grows
    // with the square of the row count, which is small here.
    for (std::size_t i = 0; i < rowCount; ++i) {
        bool seen = false;
        // Names are compared as text because equal string literals need not share an address.
        // strcmp does not accept null, so each registered row must have a declared row with a
        // factory name.
        for (std::size_t j = 0; j < i && !seen; ++j)
            seen = std::strcmp(ModelFactoryName(i), ModelFactoryName(j)) == 0;
        if (!seen) ++n;
    }
    return n;
}
