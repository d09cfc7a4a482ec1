/*
 * Adds or removes the registry keys of each class in g_Templates and, for rows with setup data,
 * the filter mapper's entry. AMovieDllRegisterServer2 drives the table and stops at the first
 * failure, leaving the rows already handled as they are.
 */
#include "dshow_base/server_registration.h"

#include <uuids.h>

#include <string>

namespace dsb {
namespace {

std::wstring clsidKey(const CLSID& clsid) {
    // A GUID in braces takes 38 characters plus the terminator, 39 in all, so it fits.
    wchar_t text[40] = {};
    StringFromGUID2(clsid, text, 40);
    return std::wstring(L"CLSID\\") + text;
}

// A null `name` writes the key's default value. The size is in bytes and includes the terminator:
// "Both" gives (4 + 1) * 2 = 10.
LONG setString(HKEY key, const wchar_t* name, const std::wstring& value) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

HRESULT registerClass(const CFactoryTemplate& row, const std::wstring& modulePath) {
    const std::wstring key = clsidKey(*row.m_ClsID);
    HKEY clsid = nullptr;
    LONG rc =
        RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &clsid, nullptr);
    if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
    rc = setString(clsid, nullptr, row.m_Name);
    HKEY server = nullptr;
    // Each step runs only if the one before succeeded, while every key that was opened is still
    // closed; `rc` keeps the first error.
    if (rc == ERROR_SUCCESS)
        rc = RegCreateKeyExW(clsid, L"InprocServer32", 0, nullptr, 0, KEY_WRITE, nullptr, &server, nullptr);
    if (rc == ERROR_SUCCESS) {
        rc = setString(server, nullptr, modulePath);
        if (rc == ERROR_SUCCESS) rc = setString(server, L"ThreadingModel", L"Both");
        RegCloseKey(server);
    }
    RegCloseKey(clsid);
    return HRESULT_FROM_WIN32(rc);
}

HRESULT unregisterClass(const CFactoryTemplate& row) {
    // Deletes the key with its InprocServer32 subkey. A missing key counts as success, so removal
    // can be repeated.
    const LONG rc = RegDeleteTreeW(HKEY_CLASSES_ROOT, clsidKey(*row.m_ClsID).c_str());
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(rc);
}

} // namespace

HRESULT AMovieSetupRegisterFilter(const FilterSetup& setup, BOOL reg) {
    IFilterMapper2* mapper = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                  reinterpret_cast<void**>(&mapper));
    if (FAILED(hr)) return hr;
    if (reg) {
        REGFILTER2 rf{};
        // Version 1 tells the mapper that the pins are REGFILTERPINS, the type FilterSetup holds.
        rf.dwVersion = 1;
        rf.dwMerit = setup.merit;
        rf.cPins = setup.pinCount;
        rf.rgPins = setup.pins;
        hr = mapper->RegisterFilter(*setup.clsid, setup.name, nullptr, nullptr, nullptr, &rf);
    } else {
        // Null category and instance match those passed to RegisterFilter, so the same entry is
        // addressed.
        hr = mapper->UnregisterFilter(nullptr, nullptr, *setup.clsid);
        // A filter that was never registered is already gone.
        if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) hr = S_OK;
    }
    mapper->Release();
    return hr;
}

HRESULT AMovieDllRegisterServer2(BOOL reg, HMODULE module) {
    wchar_t path[MAX_PATH + 1] = {};
    const DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
    // A path that does not fit is cut and reported with the full buffer size; registering it would
    // point COM at a wrong file.
    if (n == 0 || n >= MAX_PATH) return E_FAIL;
    // Fails if the thread already uses another concurrency model. COM is usable then too, so the
    // work goes on, and only a successful call, S_FALSE included, is balanced by CoUninitialize.
    const HRESULT init = CoInitialize(nullptr);
    HRESULT hr = S_OK;
    for (int i = 0; i < g_cTemplates && SUCCEEDED(hr); ++i) {
        const CFactoryTemplate& row = g_Templates[i];
        if (reg) {
            hr = registerClass(row, path);
            if (SUCCEEDED(hr) && row.m_pAMovieSetup_Filter)
                hr = AMovieSetupRegisterFilter(*row.m_pAMovieSetup_Filter, TRUE);
        } else {
            // Reverse of registration: the filter entry goes first, and the class key only if that
            // succeeded.
            if (row.m_pAMovieSetup_Filter) hr = AMovieSetupRegisterFilter(*row.m_pAMovieSetup_Filter, FALSE);
            if (SUCCEEDED(hr)) hr = unregisterClass(row);
        }
    }
    if (SUCCEEDED(init)) CoUninitialize();
    return hr;
}

} // namespace dsb
