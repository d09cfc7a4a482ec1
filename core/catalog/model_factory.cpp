// Building the camera object of a catalog row.
#include "core/catalog/model_table.h"
#include "core/runtime/log.h"

#include <string>

// The factory receives the catalog's own record, not a copy, because CallModelDriver works out the
// row from the record's address.
BaseImpl* CallModelFactory(const ModelTableEntry& row, const plat::wchar16* id, Implcfg* store) {
    if (row.info != nullptr && row.factory != nullptr) return row.factory(id, store, row.info);
    if (LogError()) {
        // An entry without a record or display name is logged as "(empty row)", so the failure
        // path never dereferences null.
        const std::string name = row.info != nullptr && row.info->name != nullptr
                                     ? plat::toUtf8(row.info->name)
                                     : std::string("(empty row)");
        LogPrint("%s: no driver for %s, product id 0x%04x", __func__, name.c_str(),
                 static_cast<unsigned>(row.pid[0]));
    }
    return nullptr;
}
