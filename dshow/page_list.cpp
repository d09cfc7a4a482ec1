/*
 * Turns what the camera answers into the class ids of its property pages. FillFilterPages has
 * ReadPageFlags question the camera, hands the flags to ChoosePages and maps each page id it gives
 * to a class id. A page goes into the list only when the module's factory table holds its class,
 * so the table must be in step with the ids here.
 */
#include "dshow/page_list.h"

#include "dshow/camera_filter.h"
#include "dshow/guids.h"
#include "dshow_base/factory_template.h"

namespace dshow {

namespace {

constexpr std::uint32_t kOptionConversionGain = 25;

// The result points at a class id constant that lives as long as the module, so FillFilterPages
// can collect the pointers without copying.
const CLSID* PageClsid(PageId page) {
    switch (page) {
    case PageId::Exposure:
        return &CLSID_LumivexExposurePage;
    case PageId::Roi:
        return &CLSID_LumivexRoiPage;
    case PageId::ColorRgb:
        return &CLSID_LumivexColorRgbPage;
    case PageId::Histogram:
        return &CLSID_LumivexHistogramPage;
    case PageId::Cooling:
        return &CLSID_LumivexCoolingPage;
    case PageId::Cg:
        return &CLSID_LumivexCgPage;
    case PageId::Misc2:
        return &CLSID_LumivexMisc2Page;
    case PageId::Misc2BitDepth:
        return &CLSID_LumivexMisc2BitDepthPage;
    case PageId::Misc4Ascom:
        return &CLSID_LumivexMisc4AscomPage;
    case PageId::Misc4BitDepthAscom:
        return &CLSID_LumivexMisc4BitDepthAscomPage;
    case PageId::Misc5Ascom:
        return &CLSID_LumivexMisc5AscomPage;
    case PageId::Misc5BitDepthAscom:
        return &CLSID_LumivexMisc5BitDepthAscomPage;
    case PageId::Preset:
        return &CLSID_LumivexPresetPage;
    }
    // Reached only by a value outside the cases above; FillFilterPages skips the null.
    return nullptr;
}

// A linear search of the factory table; entries without a class id are passed over before the
// comparison reads them.
bool Served(const CLSID* clsid) {
    for (int i = 0; i < g_cTemplates; ++i)
        if (g_Templates[i].m_ClsID && IsEqualGUID(*g_Templates[i].m_ClsID, *clsid)) return true;
    return false;
}

} // namespace

PageFlags ReadPageFlags(IVelkor* camera) {
    PageFlags flags;
    // A test against S_OK, not for failure: S_FALSE and errors both leave the camera a colour one.
    flags.colour = !camera || camera->get_MonoMode() != S_OK;
    if (!camera) return flags;
    std::int32_t skip = 0;
    flags.skip = SUCCEEDED(camera->get_Skip(&skip));
    flags.deep = camera->get_MaxBitDepth() > 8;
    // Any error but E_NOTIMPL, such as one for the null pointer, counts as having the control. The
    // fan is asked only when get_TEC is not implemented.
    flags.cooling = camera->get_TEC(nullptr) != E_NOTIMPL || camera->get_Fan(nullptr) != E_NOTIMPL;
    std::int32_t cg = 0;
    flags.cg = SUCCEEDED(camera->get_Option(kOptionConversionGain, &cg));
    return flags;
}

HRESULT FillFilterPages(IVelkor* camera, CAUUID* pages) {
    if (!pages) return E_POINTER;
    const CLSID* list[16];
    ULONG count = 0;
    for (const PageId page : ChoosePages(ReadPageFlags(camera))) {
        // The bound on count drops pages past the sixteenth rather than writing beyond the list.
        const CLSID* clsid = PageClsid(page);
        if (clsid && Served(clsid) && count < sizeof list / sizeof list[0]) list[count++] = clsid;
    }
    return FillPageList(pages, list, count);
}

} // namespace dshow
