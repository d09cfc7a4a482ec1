// Builds EEPROM defect blocks for the parser tests and the fuzz seeds.
#pragma once

#include <bzlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace pltest {

// Entry i pairs yLow[i] with xLow[i], and the group's entries share the two high bytes. The tests
// expect high * 255 + low, not 256: xHigh 1 with xLow 7 is x 262.
struct DefectGroup {
    std::uint8_t xHigh, yHigh;
    std::vector<std::uint8_t> yLow, xLow;
};
// n is written as given and never derived from groups, so a test can make the two disagree.
struct DefectTableSpec {
    std::int32_t n;
    std::vector<DefectGroup> groups;
};

inline void putU32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}

// A negative countOverride writes the real number of tables; 0 or more replaces it.
inline std::vector<std::uint8_t> defectTableData(const std::vector<DefectTableSpec>& tables,
                                                 int countOverride = -1) {
    std::vector<std::uint8_t> d = {'2'};
    const std::uint16_t t = static_cast<std::uint16_t>(countOverride >= 0 ? countOverride : tables.size());
    d.push_back(static_cast<std::uint8_t>(t));
    d.push_back(static_cast<std::uint8_t>(t >> 8));
    for (const DefectTableSpec& s : tables) {
        putU32(d, static_cast<std::uint32_t>(s.n));
        for (const DefectGroup& g : s.groups) {
            d.push_back(g.xHigh);
            d.push_back(g.yHigh);
            // The count comes from yLow alone, so xLow needs the same length or the following
            // bytes shift.
            const std::uint16_t k = static_cast<std::uint16_t>(g.yLow.size());
            d.push_back(static_cast<std::uint8_t>(k));
            d.push_back(static_cast<std::uint8_t>(k >> 8));
            d.insert(d.end(), g.yLow.begin(), g.yLow.end());
            d.insert(d.end(), g.xLow.begin(), g.xLow.end());
        }
    }
    return d;
}

// L, '2', U, the bzip2 stream, then the serial id when one is given.
inline std::vector<std::uint8_t> defectBlock(const std::vector<std::uint8_t>& data,
                                             const std::string& serial = "", bool withSerial = true) {
    // packedLen goes in as the capacity and comes back as the stream length.
    std::vector<char> packed(data.size() * 2 + 600);
    unsigned int packedLen = static_cast<unsigned int>(packed.size());
    BZ2_bzBuffToBuffCompress(packed.data(), &packedLen,
                             const_cast<char*>(reinterpret_cast<const char*>(data.data())),
                             static_cast<unsigned int>(data.size()), 9, 0, 0);
    std::vector<std::uint8_t> b;
    // L covers itself (4), the version byte (1), U (4) and the stream, but not the serial id.
    putU32(b, 9 + packedLen);
    b.push_back('2');
    putU32(b, static_cast<std::uint32_t>(data.size()));
    b.insert(b.end(), packed.begin(), packed.begin() + packedLen);
    if (withSerial) {
        // The id field is 32 bytes: a shorter serial is padded with zeros, a longer one is cut.
        std::uint8_t id[32] = {};
        std::memcpy(id, serial.data(), std::min<std::size_t>(serial.size(), 32));
        b.insert(b.end(), id, id + 32);
    }
    return b;
}

} // namespace pltest
