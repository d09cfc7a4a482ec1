// Defect-pixel tables read from the camera's EEPROM block: one list of defective pixels per readout
// resolution, packed with bzip2, followed by the camera's serial id. The block arrives as bytes (the device
// layer reads it); every length in it is checked against the bytes read before anything is parsed.
#pragma once

#include "platform/types.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct DefectEntry {
    std::int16_t x;
    std::int16_t y;
    // 1: at least two pixels inside every edge; 0: near an edge; -1: outside the frame the table was prepared
    // for (never repaired).
    std::int16_t interior;
};
static_assert(sizeof(DefectEntry) == 6);

constexpr std::int16_t DEFECT_OUTSIDE = -1;

struct DefectTable {
    std::uint8_t used = 0;   // prepared for a frame size
    std::int32_t count = -1; // -1: no data
    std::unique_ptr<DefectEntry[]> entries;
};

// Layout of the block.
constexpr std::uint8_t DEFECT_VERSION = '2';
constexpr std::size_t DEFECT_HEADER_BYTES = 9; // u32 L, version, u32 U
constexpr std::size_t DEFECT_SERIAL_BYTES = 32;
constexpr std::int32_t DEFECT_MAX_ENTRIES = 0x7FFF;
constexpr std::size_t DEFECT_EEPROM_BYTES = 0x20000; // the buffer the device layer fills

// Where a generated serial id takes its time and its unique part.
struct SerialIdSource {
    std::function<std::tm()> localTime;
    std::function<GUID()> newGuid;
};
SerialIdSource DefaultSerialIdSource();

// The device side of the defect tables: fills up to `capacity` bytes of the camera's EEPROM block and answers
// how many it filled (0: no block).
using EepromBlockReader = std::function<std::uint32_t(std::uint8_t* buffer, std::uint32_t capacity)>;

class DefectTables;
// Reads the block into a zeroed buffer of DEFECT_EEPROM_BYTES and parses it. False when the reader gave no
// bytes (the caller tries again at the next start); a length above the buffer counts as the buffer.
bool ReadDefectBlock(DefectTables& tables, const EepromBlockReader& read);

class DefectTables {
  public:
    explicit DefectTables(std::uint32_t tableCount, SerialIdSource serialSource = DefaultSerialIdSource());

    // Parses an EEPROM block of `bytesRead` bytes.
    void OnReadDefect(const std::uint8_t* block, std::uint32_t bytesRead);
    // Unpacks and parses the table data of a block whose defect part is L bytes long.
    bool OnReadDefectV2(const std::uint8_t* block, std::uint32_t L, std::uint32_t bytesRead);
    // Prepares a table for a w x h frame, once per table.
    void ClampDefectTable(std::uint32_t index, int width, int height);
    // Makes the table of a resolution the active list (bin/skip models keep two tables per resolution above
    // 0).
    void SelectDefectTable(std::uint32_t resolution, bool binSkipModel, bool skipMode, int width, int height);
    void ClearDefectTables();

    static std::uint32_t TableIndex(std::uint32_t resolution, bool binSkipModel, bool skipMode);
    // Accepts a 32-byte serial id: two letters, a date and time, 17 hex capitals, a zero byte.
    static bool SerialIdValid(const std::uint8_t* id);

    std::uint32_t tableCount() const { return static_cast<std::uint32_t>(tables_.size()); }
    const DefectTable& table(std::uint32_t i) const { return tables_.at(i); }
    std::int32_t activeCount() const { return activeCount_; }
    const DefectEntry* activeEntries() const { return activeEntries_; }
    // Runs f(count, entries) on the active list with the selection held still: the grabber repairs with it
    // while a control thread may select another table (a skip or resolution change).
    template <class F> void WithActiveTable(F&& f) const {
        std::lock_guard<std::mutex> hold(activeMutex_);
        f(activeCount_, activeEntries_);
    }
    bool serialPresent() const { return serialPresent_; }
    const char* serial() const { return serial_; }

  private:
    void makeSerial();

    std::vector<DefectTable> tables_;
    std::int32_t activeCount_ = 0;
    const DefectEntry* activeEntries_ = nullptr;
    mutable std::mutex activeMutex_; // guards the active list and the tables it points into
    char serial_[DEFECT_SERIAL_BYTES] = {};
    bool serialPresent_ = false;
    SerialIdSource serialSource_;
};
