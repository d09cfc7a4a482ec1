// The module's class table: the capture filter, then its twenty property pages.
#include "dshow/camera_filter.h"
#include "dshow/guids.h"
#include "dshow_base/factory_template.h"
#include "pages/gui/color_page.h"
#include "pages/gui/cooling_pages.h"
#include "pages/gui/exposure_page.h"
#include "pages/gui/histogram_page.h"
#include "pages/gui/misc_pages.h"
#include "pages/gui/preset_page.h"
#include "pages/gui/roi_page.h"
#include "pages/gui/size_pages.h"

#include <uuids.h>

namespace {

// Registration data: the pin is announced with one pair of major type and subtype. The entries are
// pointers to GUIDs, so the structure copies nothing and relies on those GUIDs having static
// lifetime.
const REGPINTYPES kPreviewTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24}};

// The four flags read in order: not rendered, an output pin, may not have zero instances, may not
// have many. The cast is there because REGFILTERPINS declares the name as a writable string; the
// literal itself must not be written to. The 1 before the type list is its length and has to grow
// with kPreviewTypes.
const REGFILTERPINS kFilterPins[] = {
    {const_cast<LPWSTR>(L"Preview"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kPreviewTypes}};

// MERIT_DO_NOT_USE keeps the graph builder from trying this filter by itself when it connects
// pins, so an application has to add it by name or class id. The 1 counts the entries of
// kFilterPins.
const dsb::FilterSetup kFilterSetup = {&CLSID_Lumivex, L"Lumivex", MERIT_DO_NOT_USE, 1, kFilterPins};

} // namespace

// Each row pairs a class id with the function that creates that class, and nothing here checks the
// pairing, so change both together. The filter's row alone carries setup data; the pages have a
// null there because they are plain COM objects with no pins or merit to register.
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
    {L"LumivexHistogramPage", &CLSID_LumivexHistogramPage, pages::CHistogramPropertyPage::CreateInstance,
     nullptr, nullptr},
    {L"LumivexExposurePage", &CLSID_LumivexExposurePage, pages::CExposurePropertyPage::CreateInstance,
     nullptr, nullptr},
    {L"LumivexMisc2Page", &CLSID_LumivexMisc2Page, pages::CMisc2PropertyPage::CreateInstance, nullptr,
     nullptr},
    {L"LumivexMisc2BitDepthPage", &CLSID_LumivexMisc2BitDepthPage,
     pages::CMisc2BitDepthPropertyPage::CreateInstance, nullptr, nullptr},
    {L"LumivexColorRgbPage", &CLSID_LumivexColorRgbPage, pages::CColorRgbPropertyPage::CreateInstance,
     nullptr, nullptr},
    {L"LumivexMisc4AscomPage", &CLSID_LumivexMisc4AscomPage, pages::CMisc4AscomPropertyPage::CreateInstance,
     nullptr, nullptr},
    {L"LumivexMisc4BitDepthAscomPage", &CLSID_LumivexMisc4BitDepthAscomPage,
     pages::CMisc4BitDepthAscomPropertyPage::CreateInstance, nullptr, nullptr},
    {L"LumivexMisc5BitDepthAscomPage", &CLSID_LumivexMisc5BitDepthAscomPage,
     pages::CMisc5BitDepthAscomPropertyPage::CreateInstance, nullptr, nullptr},
    {L"LumivexMisc5AscomPage", &CLSID_LumivexMisc5AscomPage, pages::CMisc5AscomPropertyPage::CreateInstance,
     nullptr, nullptr},
    {L"LumivexCgPage", &CLSID_LumivexCgPage, pages::CCgPropertyPage::CreateInstance, nullptr, nullptr},
    {L"LumivexROIPage", &CLSID_LumivexRoiPage, pages::CRoiPropertyPage::CreateInstance, nullptr, nullptr},
    {L"LumivexCoolingPage", &CLSID_LumivexCoolingPage, pages::CCoolingPropertyPage::CreateInstance, nullptr,
     nullptr},
    {L"LumivexPresetPage", &CLSID_LumivexPresetPage, pages::CPresetPropertyPage::CreateInstance, nullptr,
     nullptr},
};
// Computed from the array, so a new row is counted without a second edit: the filter and twenty
// pages give 21.
const int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
