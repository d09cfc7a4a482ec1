#include "pipeline/calib/calibration.h"

#include "pipeline/context/pl_context.h"

void PL_FfcCapture(PLContext8*, const std::uint8_t*, int, int, PLCalibPath) {}
void PL_FfcCapture(PLContext16*, const std::uint16_t*, int, int, PLCalibPath) {}
bool FfcComputeGains(PLContextBase*, int, int, PLCalibPath) {
    return false;
}
void PL_FfcCorrect(PLContext8*, std::uint8_t*, int, int, PLCalibPath) {}
void PL_FfcCorrect(PLContext16*, std::uint16_t*, int, int, PLCalibPath) {}
void PL_DfcCapture(PLContext8*, const std::uint8_t*, int, int, PLCalibPath, const RECT*, std::uint8_t) {}
void PL_DfcCapture(PLContext16*, const std::uint16_t*, int, int, PLCalibPath, const RECT*, std::uint8_t) {}
void PL_DfcCorrect(PLContext8*, std::uint8_t*, int, int, PLCalibPath, const RECT*, std::uint8_t) {}
void PL_DfcCorrect(PLContext16*, std::uint16_t*, int, int, PLCalibPath, const RECT*, std::uint8_t) {}
std::vector<PLHotPixel> DfcFindHotPixels(const std::uint8_t*, int, int, bool, const BayerChannelTable&,
                                         std::uint32_t) {
    return {};
}
std::vector<PLHotPixel> DfcFindHotPixels(const std::uint16_t*, int, int, int, bool, const BayerChannelTable&,
                                         std::uint32_t) {
    return {};
}
void DfcRepairHotPixels(std::uint8_t*, int, int, PLCalibPath, int, const std::vector<PLHotPixel>&) {}
void DfcRepairHotPixels(std::uint16_t*, int, int, PLCalibPath, const std::vector<PLHotPixel>&) {}
HRESULT PL_FfcOnce(PLContextBase*) {
    return E_NOTIMPL;
}
HRESULT PL_DfcOnce(PLContextBase*) {
    return E_NOTIMPL;
}
HRESULT PL_SetFfcStatus(PLContextBase*, std::int32_t) {
    return E_NOTIMPL;
}
HRESULT PL_SetDfcStatus(PLContextBase*, std::int32_t) {
    return E_NOTIMPL;
}
void PL_ResetCalibration(PLContextBase*) {}
HRESULT PL_DfcExport(PLContext8*, const plat::wchar16*, int, int) {
    return E_NOTIMPL;
}
HRESULT PL_DfcExport(PLContext16*, const plat::wchar16*, int, int) {
    return E_NOTIMPL;
}
HRESULT PL_DfcImport(PLContext8*, const plat::wchar16*, int, int) {
    return E_NOTIMPL;
}
HRESULT PL_DfcImport(PLContext16*, const plat::wchar16*, int, int) {
    return E_NOTIMPL;
}
HRESULT PL_FfcExport(PLContextBase*, const plat::wchar16*, int, int) {
    return E_NOTIMPL;
}
HRESULT PL_FfcImport(PLContextBase*, const plat::wchar16*, int, int) {
    return E_NOTIMPL;
}
void PL_CallFfcProc(PLContextBase*) {}
void PL_CallDfcProc(PLContextBase*) {}
