// The table of COM classes the module serves: one row per class, with what registration needs.
#pragma once

#include "dshow_base/unknown.h"

#include <strmif.h>

namespace dsb {

// What the filter mapper registers of a filter: its name, merit and pins.
struct FilterSetup {
    const CLSID* clsid;
    const wchar_t* name;
    DWORD merit;
    UINT pinCount;
    const REGFILTERPINS* pins;
};

// Builds an object holding one reference for the caller; *hr tells whether it is usable (the caller releases
// a failed one).
using CreateFunction = CUnknown* (*)(IUnknown* outer, HRESULT* hr);

struct CFactoryTemplate {
    const wchar_t* m_Name;
    const CLSID* m_ClsID;
    CreateFunction m_lpfnNew;
    void (*m_lpfnInit)(BOOL loading, const CLSID* clsid);
    const FilterSetup* m_pAMovieSetup_Filter;
};

} // namespace dsb

// Defined by the module: its class table and the number of rows.
extern const dsb::CFactoryTemplate g_Templates[];
extern const int g_cTemplates;
