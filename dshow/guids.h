// The class ids of the module.
#pragma once

#include <windows.h>

// The capture filter.
extern const CLSID CLSID_Lumivex;
