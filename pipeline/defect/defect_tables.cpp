/*
 * Turns the camera's EEPROM block into sorted lists of defective pixels and keeps one of them
 * active for repair. OnReadDefect clears the old state, settles the serial id, then unpacks and
 * sorts the tables. That leaves no active list, so SelectDefectTable has to follow; it fits the
 * chosen table to the frame size and publishes it. Readers reach the active list through
 * WithActiveTable, which takes the same mutex as selecting and clearing.
 */
#include "pipeline/defect/defect_tables.h"

#include "core/runtime/log.h"
#include "platform/host.h"

#include <bzlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>

namespace {

// Assembles the value byte by byte, low byte first, so neither host byte order nor alignment
// matters: 10 27 00 00 (hex) gives 10000.
std::uint32_t readU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t readU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

bool twoDigits(const std::uint8_t* p, unsigned lo, unsigned hi) {
    // Digits are checked before the subtraction, since another character would give a meaningless
    // number that might still fall in the range.
    if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9') return false;
    const unsigned v = (p[0] - '0') * 10u + (p[1] - '0');
    return v >= lo && v <= hi;
}

std::tm systemLocalTime() {
    static std::mutex m;
    // std::localtime returns a pointer to shared storage, so the lock is held until the result has
    // been copied out. It covers calls made through this function, not other users of localtime.
    std::lock_guard<std::mutex> g(m);
    const std::time_t now = std::time(nullptr);
    const std::tm* t = std::localtime(&now);
    return t ? *t : std::tm{};
}

GUID systemGuid() {
    GUID g{};
    using CoCreateGuidFn = HRESULT (*)(GUID*);
    // Looked up at run time, so a platform without this library or symbol still works and falls
    // through to the random bytes below.
    if (void* lib = plat::loadLibrary("Ole32.dll")) {
        if (auto fn = reinterpret_cast<CoCreateGuidFn>(plat::findSymbol(lib, "CoCreateGuid"))) {
            fn(&g);
            plat::freeLibrary(lib);
            return g;
        }
        plat::freeLibrary(lib);
    }
    // No system GUID source: random bytes instead of whatever the variable held.
    std::random_device rd;
    g.Data1 = rd();
    g.Data2 = static_cast<std::uint16_t>(rd());
    g.Data3 = static_cast<std::uint16_t>(rd());
    for (auto& b : g.Data4)
        b = static_cast<std::uint8_t>(rd());
    return g;
}

} // namespace

SerialIdSource DefaultSerialIdSource() {
    return SerialIdSource{systemLocalTime, systemGuid};
}

DefectTables::DefectTables(std::uint32_t tableCount, SerialIdSource serialSource)
    : tables_(tableCount), serialSource_(std::move(serialSource)) {
    ClearDefectTables();
}

// Returns every table to "no data" and drops the active list in the same locked step, because
// activeEntries_ points into the entries being freed. The serial id is left as it is.
void DefectTables::ClearDefectTables() {
    std::lock_guard<std::mutex> hold(activeMutex_);
    for (DefectTable& t : tables_) {
        t.used = 0;
        t.count = -1;
        t.entries.reset();
    }
    activeCount_ = 0;
    activeEntries_ = nullptr;
}

// Resolution 0 has one table and each higher one has two on bin/skip models: resolution 1 uses 1
// or, in skip mode, 2; resolution 2 uses 3 or 4. Other models use the resolution itself.
std::uint32_t DefectTables::TableIndex(std::uint32_t resolution, bool binSkipModel, bool skipMode) {
    if (!binSkipModel || resolution == 0) return binSkipModel ? 0 : resolution;
    return skipMode ? 2 * resolution : 2 * resolution - 1;
}

bool DefectTables::SerialIdValid(const std::uint8_t* id) {
    // Byte 31 must be zero, which also lets serial() be read as a C string.
    if (!id || id[31] != 0) return false;
    // The date fields are checked one by one, so a 31st is accepted in any month.
    if (!twoDigits(id + 2, 11, 38) || !twoDigits(id + 4, 1, 12) || !twoDigits(id + 6, 1, 31) ||
        !twoDigits(id + 8, 0, 23) || !twoDigits(id + 10, 0, 59) || !twoDigits(id + 12, 0, 59))
        return false;
    for (int i = 14; i < 31; ++i) {
        const std::uint8_t c = id[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return id[0] >= 'A' && id[0] <= 'Z' && id[1] >= 'A' && id[1] <= 'Z';
}

void DefectTables::makeSerial() {
    // Either source may be an empty function; a zeroed time or GUID then takes its place.
    std::tm t = serialSource_.localTime ? serialSource_.localTime() : std::tm{};
    GUID g{};
    if (serialSource_.newGuid) g = serialSource_.newGuid();
    char head[16] = {};
    // Two letters and six two-digit fields make 14 characters; any other result is replaced by a
    // fixed text of the same length.
    if (std::strftime(head, sizeof head, "QV%y%m%d%H%M%S", &t) != 14) std::memcpy(head, "QV000000000000", 15);
    char tail[24] = {};
    // 8 + 4 + 4 + 1 hex digits give 17 characters. With the 14 of the head that fills bytes 0..30,
    // and the memset leaves byte 31 as the terminator SerialIdValid expects.
    std::snprintf(tail, sizeof tail, "%08X%04X%04X%1X", static_cast<unsigned>(g.Data1),
                  static_cast<unsigned>(g.Data2), static_cast<unsigned>(g.Data3),
                  static_cast<unsigned>(g.Data4[0] & 0xF));
    std::memset(serial_, 0, sizeof serial_);
    std::memcpy(serial_, head, 14);
    std::memcpy(serial_ + 14, tail, 17);
    serialPresent_ = true;
}

void DefectTables::OnReadDefect(const std::uint8_t* block, std::uint32_t bytesRead) {
    if (LogInfo()) LogPrint("%s: eepromlength = %u", "OnReadDefect", bytesRead);
    ClearDefectTables();
    if (!block || bytesRead < DEFECT_HEADER_BYTES) return;
    const std::uint32_t L = readU32(block);
    if (L < DEFECT_HEADER_BYTES || block[4] != DEFECT_VERSION) return;
    // The id sits directly behind the L bytes of the defect part. The sum is made in 64 bits
    // because L comes from the block and could wrap 32 bits. A block too short for an id can still
    // supply tables.
    if (static_cast<std::uint64_t>(bytesRead) >= static_cast<std::uint64_t>(L) + DEFECT_SERIAL_BYTES) {
        const std::uint8_t* id = block + L;
        if (SerialIdValid(id)) {
            std::memcpy(serial_, id, DEFECT_SERIAL_BYTES);
            serialPresent_ = true;
        } else {
            makeSerial();
        }
    }
    // A failed parse may already have filled some tables, so all are cleared; a serial id found or
    // made above stays.
    if (!OnReadDefectV2(block, L, bytesRead)) {
        ClearDefectTables();
        return;
    }
    for (DefectTable& t : tables_)
        if (t.count > 0)
            std::sort(t.entries.get(), t.entries.get() + t.count,
                      [](const DefectEntry& a, const DefectEntry& b) {
                          // Row first, then column, so repairs run through the frame in raster
                          // order.
                          return a.y != b.y ? a.y < b.y : a.x < b.x;
                      });
}

bool DefectTables::OnReadDefectV2(const std::uint8_t* block, std::uint32_t L, std::uint32_t bytesRead) {
    if (LogInfo()) LogPrint("%s: length = %u, eepromlength = %u", "OnReadDefectV2", L, bytesRead);
    // The defect part must lie inside the bytes read before anything in it is looked at.
    if (!block || L < DEFECT_HEADER_BYTES || L > bytesRead) return false;
    const std::uint32_t U = readU32(block + 5);
    // The unpacked size comes from the block, so it is limited before memory is reserved: a full
    // 131072-byte block allows at most 2097152 bytes.
    if (static_cast<std::uint64_t>(U) > static_cast<std::uint64_t>(bytesRead) * 16) return false;
    // The smallest valid data is the version byte and the 16-bit table count.
    if (U < 3) return false;
    std::vector<std::uint8_t> data;
    try {
        data.resize(U);
    } catch (const std::exception&) {
        return false;
    }
    // On entry this is the room in the buffer, on return the number of bytes written; both must
    // equal U.
    unsigned int got = U;
    const int rc =
        BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(data.data()), &got,
                                   const_cast<char*>(reinterpret_cast<const char*>(block + 9)), L - 9, 0, 0);
    if (rc != BZ_OK || got != U) return false;
    if (data[0] != DEFECT_VERSION || readU16(data.data() + 1) != tables_.size()) return false;
    std::size_t pos = 3;
    // pos never passes the end of data, so the difference cannot wrap, and a huge n is refused
    // without an overflowing sum.
    auto have = [&](std::size_t n) { return n <= data.size() - pos; };
    for (DefectTable& t : tables_) {
        if (!have(4)) return false;
        const std::int32_t n = static_cast<std::int32_t>(readU32(data.data() + pos));
        pos += 4;
        if (n < 0 || n > DEFECT_MAX_ENTRIES) return false;
        std::unique_ptr<DefectEntry[]> entries;
        try {
            entries = std::make_unique<DefectEntry[]>(static_cast<std::size_t>(n));
        } catch (const std::exception&) {
            return false;
        }
        std::int32_t filled = 0;
        // Entries come in runs sharing their high bytes: xHigh, yHigh, a 16-bit k, then k low
        // bytes of y followed by k low bytes of x. An empty run still uses up four bytes, so the
        // loop ends when the data runs out.
        while (filled < n) {
            if (!have(4)) return false;
            const std::int32_t xHigh = data[pos], yHigh = data[pos + 1];
            const std::int32_t k = readU16(data.data() + pos + 2);
            pos += 4;
            if (k > n - filled || !have(2 * static_cast<std::size_t>(k))) return false;
            const std::uint8_t* yLow = data.data() + pos;
            const std::uint8_t* xLow = yLow + k;
            for (std::int32_t j = 0; j < k; ++j) {
                // The high byte counts 255; coordinates beyond 16 bits cannot lie in any frame.
                const std::int32_t x = xHigh * 255 + xLow[j];
                const std::int32_t y = yHigh * 255 + yLow[j];
                DefectEntry& e = entries[static_cast<std::size_t>(filled + j)];
                e.x = static_cast<std::int16_t>(x > 0x7FFF ? -1 : x);
                e.y = static_cast<std::int16_t>(y > 0x7FFF ? -1 : y);
                e.interior = 0;
            }
            pos += 2 * static_cast<std::size_t>(k);
            filled += k;
        }
        t.count = n;
        t.entries = std::move(entries);
    }
    if (LogInfo()) LogPrint("%s: ok", "OnReadDefectV2");
    return true;
}

void DefectTables::ClampDefectTable(std::uint32_t index, int w, int h) {
    if (index >= tables_.size()) return;
    DefectTable& t = tables_[index];
    // Coordinates are overwritten in place, so the work cannot be redone for another size. Later
    // calls change nothing until the table is cleared.
    if (t.used) return;
    t.used = 1;
    for (std::int32_t i = 0; i < t.count; ++i) {
        DefectEntry& e = t.entries[static_cast<std::size_t>(i)];
        e.interior = 1;
        bool outside = false;
        if (e.x < 0 || e.x >= w - 1) {
            e.x = 0;
            outside = true;
        }
        // With w = 1920, columns 2 to 1917 keep interior at 1, since two neighbours exist on both
        // sides.
        if (e.x < 2 || e.x >= w - 2) e.interior = 0;
        if (e.y < 0 || e.y >= h - 1) {
            e.y = 0;
            outside = true;
        }
        if (e.y < 2 || e.y >= h - 2) e.interior = 0;
        // An entry moved to 0 stands for no pixel of this frame; repairing (0, y) would alter a good pixel.
        if (outside) e.interior = DEFECT_OUTSIDE;
    }
}

void DefectTables::SelectDefectTable(std::uint32_t resolution, bool binSkipModel, bool skipMode, int w,
                                     int h) {
    const std::uint32_t index = TableIndex(resolution, binSkipModel, skipMode);
    std::lock_guard<std::mutex> hold(activeMutex_);
    activeCount_ = 0;
    activeEntries_ = nullptr;
    if (index >= tables_.size()) return;
    // Runs under activeMutex_ because it rewrites entries that a WithActiveTable caller could be
    // reading.
    ClampDefectTable(index, w, h);
    const DefectTable& t = tables_[index];
    // A table without data has count -1, which readers see as an empty list.
    activeCount_ = std::max(t.count, 0);
    activeEntries_ = t.entries.get();
}

bool ReadDefectBlock(DefectTables& tables, const EepromBlockReader& read) {
    if (!read) return false;
    std::vector<std::uint8_t> buffer(DEFECT_EEPROM_BYTES, 0);
    std::uint32_t n = read(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    if (n == 0) return false;
    n = std::min<std::uint32_t>(n, static_cast<std::uint32_t>(buffer.size()));
    tables.OnReadDefect(buffer.data(), n);
    // True means bytes arrived, not that they parsed; a rejected block leaves the tables empty.
    return true;
}
