// The open-parameter text of the configuration store: "key[=value]" items separated by ";", compared
// case-sensitively and exactly.
#include "core/config/implcfg.h"

#include "core/runtime/log.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

#include <climits>
#include <vector>

void Implcfg::parse(const plat::wchar16* text) {
    if (!text) return;
    // Every character takes at least one byte, so looking one past the limit tells a text that is too long.
    const std::size_t wideLen = plat::wideLength(text, kMaxOpenText + 1);
    const std::string narrow = plat::toUtf8(plat::wstring16_view(text, wideLen));
    if (narrow.size() > kMaxOpenText) {
        // Cutting the text could leave half a path: refuse it whole.
        if (LogError())
            LogPrint("%s: open text longer than %u bytes, ignored", "parse", unsigned(kMaxOpenText));
        return;
    }

    std::vector<std::string> items;
    boost::algorithm::split(items, narrow, boost::algorithm::is_any_of(";"));
    for (const std::string& item : items) {
        std::vector<std::string> tokens;
        boost::algorithm::split(tokens, item, boost::algorithm::is_any_of("="));
        if (tokens.size() != 1 && tokens.size() != 2) continue;
        const std::string& key = tokens[0];
        if (key == "eeprom" || key == "ini" || key == "json" || key == "registry") {
            backend_ = key[0];
            if (tokens.size() == 2) value_ = tokens[1];
            if (LogInfo()) LogPrint("%s: %c, %s", "parse", backend_, value_.c_str());
            continue;
        }
        if (tokens.size() != 2) continue;
        if (key == "wb") {
            if (tokens[1] == "rgb") wbTempTint_ = 0;
        } else if (key == "ae") {
            if (tokens[1] == "false") aeDefault_ = 0;
        } else if (key == "updatefw") {
            updatefw_ = 1;
        } else if (key == "god") {
            god_ = 1;
        }
    }
}

std::int32_t Implcfg::eepromAddress() const {
    const char* p = value_.c_str();
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    long long v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        if (v > static_cast<long long>(INT_MAX) + 1) v = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) v = -v;
    if (v > INT_MAX) v = INT_MAX;
    return static_cast<std::int32_t>(v);
}
