// The filter's property pages for its camera: what the camera answers decides the list, and only pages the
// module serves are named.
#pragma once

#include "camera/velkor_interfaces.h"
#include "dshow/logic/page_choice.h"

#include <ocidl.h>

namespace dshow {

// Colour: get_MonoMode does not answer S_OK; skip: get_Skip succeeds; deep: more than 8 bits; cooling:
// get_TEC or get_Fan answers anything but E_NOTIMPL; cg: the conversion-gain option reads. A null camera
// answers nothing (a colour camera without any of the others).
PageFlags ReadPageFlags(IVelkor* camera);
// The class ids of the filter's pages, in task memory.
HRESULT FillFilterPages(IVelkor* camera, CAUUID* pages);

} // namespace dshow
