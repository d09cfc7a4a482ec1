#include "pipeline/ae/auto_exposure.h"

#include "pipeline/context/pl_context.h"

int GetAverageIntensityByte(int, int, const RECT&, int, bool, const std::uint8_t*) {
    return -1;
}
int GetAverageIntensityUshort(int, int, const RECT&, int, bool, const std::uint16_t*) {
    return -1;
}
int GetAverageIntensityYuv(int, int, const RECT&, const std::uint8_t*, const std::int32_t*, bool, int, int) {
    return -1;
}
int GetAverageIntensityNonBayer(int, int, const RECT&, const std::uint8_t*) {
    return -1;
}
std::uint32_t PL_RoundExpoTimeToHZ(const PLContextBase*, std::uint32_t t) {
    return t;
}
bool AutoExposure(PLContext8*, const void*, const RECT*, std::size_t) {
    return false;
}
bool AutoExposure(PLContext16*, const void*, const RECT*, std::size_t) {
    return false;
}
void PL_AeRestartSearch(PLContextBase*) {}
