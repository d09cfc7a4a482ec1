#include "pipeline/balance/balance.h"

#include "pipeline/context/pl_context.h"

void WhiteBalanceInit(PLContext8*, const std::uint8_t*, const RECT*, std::uint8_t) {}
void WhiteBalanceInit(PLContext16*, const std::uint16_t*, const RECT*, std::uint8_t) {}
void BlackBalanceInit(PLContext8*, const std::uint8_t*, const RECT*, std::uint8_t) {}
void BlackBalanceInit(PLContext16*, const std::uint16_t*, const RECT*, std::uint8_t) {}
void WhiteBalanceInitBmp(PLContext8*, const std::uint8_t*, const RECT*, std::uint8_t, const std::uint8_t*) {}
void BlackBalanceInitBmp(PLContext8*, const RECT*, std::uint8_t, const std::uint8_t*) {}
void BlackBalanceInitMono(PLContext8*, const std::uint8_t*, const RECT*, std::uint8_t) {}
void BlackBalanceInitMono(PLContext16*, const std::uint16_t*, const RECT*, std::uint8_t) {}
void WhiteBalanceFromSums(PLContext8*, double, double, double, std::uint32_t, std::uint32_t, std::uint32_t) {}
void WhiteBalanceFromSums(PLContext16*, double, double, double, std::uint32_t, std::uint32_t, std::uint32_t) {
}
void BlackBalanceFromSums(PLContextBase*, double, double, double, std::uint32_t, std::uint32_t,
                          std::uint32_t) {}
void ApplyWhiteBalanceGain(PLContext8*, const int*) {}
void ApplyWhiteBalanceGain(PLContext16*, const int*) {}
void PL_CallAwbOnceProc(PLContextBase*, std::int32_t, std::int32_t) {}
void PL_CallAwbInitProc(PLContextBase*, const std::int32_t*) {}
void PL_CallAbbOnceProc(PLContextBase*) {}
void PL_ReportWhiteBalanceResult(PLContextBase*) {}
