// The class ids of the module.
#pragma once

#include <windows.h>

// The capture filter.
extern const CLSID CLSID_Lumivex;

// The property pages, one class id each (fixed: hosts keep them in saved settings).
extern const CLSID CLSID_LumivexSize10Page;
extern const CLSID CLSID_LumivexSize20Page;
extern const CLSID CLSID_LumivexSize30Page;
extern const CLSID CLSID_LumivexSize40Page;
extern const CLSID CLSID_LumivexSize22Page;
extern const CLSID CLSID_LumivexSize33Page;
extern const CLSID CLSID_LumivexSize88Page;
extern const CLSID CLSID_LumivexHistogramPage;
extern const CLSID CLSID_LumivexExposurePage;
extern const CLSID CLSID_LumivexMisc2Page;
extern const CLSID CLSID_LumivexMisc2BitDepthPage;
extern const CLSID CLSID_LumivexColorRgbPage;
extern const CLSID CLSID_LumivexMisc4AscomPage;
extern const CLSID CLSID_LumivexMisc4BitDepthAscomPage;
extern const CLSID CLSID_LumivexMisc5BitDepthAscomPage;
extern const CLSID CLSID_LumivexMisc5AscomPage;
extern const CLSID CLSID_LumivexCgPage;
extern const CLSID CLSID_LumivexRoiPage;
extern const CLSID CLSID_LumivexCoolingPage;
extern const CLSID CLSID_LumivexPresetPage;
