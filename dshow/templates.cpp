// The module's class table: the capture filter (the property pages join it as they are built).
#include "dshow/base/factory_template.h"
#include "dshow/camera_filter.h"
#include "dshow/guids.h"

#include <uuids.h>

namespace {

const REGPINTYPES kPreviewTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24}};

const REGFILTERPINS kFilterPins[] = {
    {const_cast<LPWSTR>(L"Preview"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kPreviewTypes}};

const dsb::FilterSetup kFilterSetup = {&CLSID_Lumivex, L"Lumivex", MERIT_DO_NOT_USE, 1, kFilterPins};

} // namespace

const dsb::CFactoryTemplate g_Templates[] = {
    {L"Lumivex", &CLSID_Lumivex, dshow::CCamera::CreateInstance, nullptr, &kFilterSetup},
};
const int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
