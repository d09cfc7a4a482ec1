/*
 * Passes the pipeline's settings reads and writes to the camera's configuration store, one store
 * call for each method. Nothing is cached here, so a read returns whatever the store gives at that
 * moment. Defaults and limits travel along with the key and are applied by the store, not by this
 * layer. What is added is type conversion: numbers to bool for the two mode queries, and signed
 * limits to unsigned in getIntUnsigned.
 */
#include "pipeline/context/implcfg_settings.h"

#include "core/config/implcfg.h"

bool ImplcfgSettings::wbTempTint() const {
    return cfg_.wbTempTint() != 0;
}
bool ImplcfgSettings::aeDefault() const {
    return cfg_.aeDefault() != 0;
}
std::uint8_t ImplcfgSettings::getU8(const char* key) {
    return cfg_.getByte(key);
}
std::uint8_t ImplcfgSettings::getU8(const char* key, std::uint8_t def, std::uint8_t min, std::uint8_t max) {
    return cfg_.get(key, def, min, max);
}
std::uint16_t ImplcfgSettings::getU16(const char* key, std::uint16_t def, std::uint16_t min,
                                      std::uint16_t max) {
    return cfg_.get(key, def, min, max);
}
std::uint32_t ImplcfgSettings::getU32(const char* key, std::uint32_t def, std::uint32_t min,
                                      std::uint32_t max) {
    return cfg_.get(key, def, min, max);
}
int ImplcfgSettings::getInt(const char* key, int def, int min, int max) {
    return cfg_.get(key, def, min, max);
}
// Both limits are cast to unsigned, so they must be zero or above: a min of -1 would arrive as
// 4294967295.
int ImplcfgSettings::getIntUnsigned(const char* key, int def, int min, int max) {
    return cfg_.getUnsigned(key, def, static_cast<std::uint32_t>(min), static_cast<std::uint32_t>(max));
}
int ImplcfgSettings::getRectEdge(const char* key, int def) {
    return cfg_.getRectEdge(key, def);
}
void ImplcfgSettings::putU8(const char* key, std::uint8_t v) {
    cfg_.put(key, v);
}
void ImplcfgSettings::putU16(const char* key, std::uint16_t v) {
    cfg_.put(key, v);
}
void ImplcfgSettings::putU32(const char* key, std::uint32_t v) {
    cfg_.put(key, v);
}
void ImplcfgSettings::putInt(const char* key, int v) {
    cfg_.put(key, static_cast<std::int32_t>(v));
}
void ImplcfgSettings::putLong(const char* key, std::int32_t v) {
    cfg_.put(key, v);
}
void ImplcfgSettings::putULong(const char* key, std::uint32_t v) {
    cfg_.put(key, v);
}
