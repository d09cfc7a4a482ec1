// Registration of the class table: each class as an in-process server (threading model "Both") and each
// filter row's setup data through the filter mapper.
#pragma once

#include "dshow_base/factory_template.h"

namespace dsb {

// Registers (or, with `reg` false, removes) every row of the class table for the module `module`.
HRESULT AMovieDllRegisterServer2(BOOL reg, HMODULE module);

// Registers (or removes) a filter's setup data through the filter mapper, in its default category of
// DirectShow filters; a filter that is not registered counts as removed.
HRESULT AMovieSetupRegisterFilter(const FilterSetup& setup, BOOL reg);

} // namespace dsb
