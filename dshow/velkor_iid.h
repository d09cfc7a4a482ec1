// The identifier of each interface of the IVelkor family, by type.
#pragma once

#include "camera/velkor_interfaces.h"

namespace dshow {

template <class I> const GUID& velkorIid();
#define LVX_VELKOR_IID(iface, table)                                                                         \
    template <> inline const GUID& velkorIid<iface>() {                                                      \
        return IID_##iface;                                                                                  \
    }
LVX_VELKOR_INTERFACES(LVX_VELKOR_IID)
#undef LVX_VELKOR_IID

} // namespace dshow
