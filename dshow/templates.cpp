// The module's class table: the capture filter, then its property pages (the remaining pages join it as they
// are built).
#include "dshow/base/factory_template.h"
#include "dshow/camera_filter.h"
#include "dshow/guids.h"
#include "pages/gui/color_page.h"
#include "pages/gui/exposure_page.h"
#include "pages/gui/histogram_page.h"
#include "pages/gui/roi_page.h"
#include "pages/gui/size_pages.h"

#include <uuids.h>

namespace {

const REGPINTYPES kPreviewTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24}};

const REGFILTERPINS kFilterPins[] = {
    {const_cast<LPWSTR>(L"Preview"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kPreviewTypes}};

const dsb::FilterSetup kFilterSetup = {&CLSID_Lumivex, L"Lumivex", MERIT_DO_NOT_USE, 1, kFilterPins};

} // namespace

const dsb::CFactoryTemplate g_Templates[] = {
    {L"Lumivex", &CLSID_Lumivex, dshow::CCamera::CreateInstance, nullptr, &kFilterSetup},
    {L"LumivexSize10Page", &CLSID_LumivexSize10Page, pages::CSize10PropertyPage::CreateInstance, nullptr,
     nullptr},
    {L"LumivexSize20Page", &CLSID_LumivexSize20Page, pages::CSize20PropertyPage::CreateInstance, nullptr,
     nullptr},
    {L"LumivexSize30Page", &CLSID_LumivexSize30Page, pages::CSize30PropertyPage::CreateInstance, nullptr,
     nullptr},
    {L"LumivexSize40Page", &CLSID_LumivexSize40Page, pages::CSize40PropertyPage::CreateInstance, nullptr,
     nullptr},
    {L"LumivexSize22Page", &CLSID_LumivexSize22Page, pages::CSize22PropertyPage::CreateInstance, nullptr,
     nullptr},
    {L"LumivexSize33Page", &CLSID_LumivexSize33Page, pages::CSize33PropertyPage::CreateInstance, nullptr,
     nullptr},
    {L"LumivexSize88Page", &CLSID_LumivexSize88Page, pages::CSize88PropertyPage::CreateInstance, nullptr,
     nullptr},
    // Histogram page.
    {L"LumivexHistogramPage", &CLSID_LumivexHistogramPage, pages::CHistogramPropertyPage::CreateInstance,
     nullptr, nullptr},
    {L"LumivexExposurePage", &CLSID_LumivexExposurePage, pages::CExposurePropertyPage::CreateInstance,
     nullptr, nullptr},
    {L"LumivexColorRgbPage", &CLSID_LumivexColorRgbPage, pages::CColorRgbPropertyPage::CreateInstance,
     nullptr, nullptr},
    // ROI page.
    {L"LumivexROIPage", &CLSID_LumivexRoiPage, pages::CRoiPropertyPage::CreateInstance, nullptr, nullptr},
};
const int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
