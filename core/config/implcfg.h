// The per-camera configuration store: the options of the open text (back end, white-balance mode,
// auto-exposure default, firmware-update and god switches) and the camera's persistent settings under plain
// key names, kept in the registry (HKEY_CURRENT_USER), an INI file, a JSON file or the camera's EEPROM.
//
// Every read gives a default and most a range, so a missing or bad setting never fails an operation. The
// INI, JSON and EEPROM back ends keep the settings in a property tree that only dump() writes out; the
// registry back end writes each value the moment it is put. One store may be used from several threads (a
// write from the application while stop() dumps): every access to the tree is serialised.
#pragma once

#include "platform/registry.h"
#include "platform/text.h"
#include "platform/types.h"

#include <boost/property_tree/ptree_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class EepromSettingsIo;

class Implcfg {
  public:
    // Builds the store from the model's display name and the open-parameter text (may be null or empty).
    // Never fails: a back end that cannot be opened leaves no store, or an empty tree.
    Implcfg(const plat::wchar16* modelName, const plat::wchar16* text);
    ~Implcfg();
    Implcfg(const Implcfg&) = delete;
    Implcfg& operator=(const Implcfg&) = delete;

    // Fills the back end, its value and the switches from an open-parameter text ("key[=value];...").
    // Opens nothing; the constructor calls it before it opens the back end.
    void parse(const plat::wchar16* text);

    // ---- typed reads: without a store each answers its default ----
    int get(std::string_view key, int def) const;                   // int, no range
    int get(std::string_view key, int def, int min, int max) const; // int, signed range
    int getUnsigned(std::string_view key, int def, std::uint32_t min,
                    std::uint32_t max) const; // int, range compared unsigned
    std::uint32_t get(std::string_view key, std::uint32_t def, std::uint32_t min, std::uint32_t max) const;
    std::uint16_t get(std::string_view key, std::uint16_t def, std::uint16_t min, std::uint16_t max) const;
    std::uint8_t get(std::string_view key, std::uint8_t def, std::uint8_t min, std::uint8_t max) const;
    std::uint8_t getByte(std::string_view key) const;                       // u8, default 0, no range
    std::int32_t getRectEdge(std::string_view key, std::int32_t def) const; // 0 .. 10000000
    std::int16_t getHeat(std::int16_t def, std::int16_t max) const;         // key "Heat", 0 .. max

    // Stores the int under `key` in `out` and answers true only when it is present, converts and lies in
    // min..max compared unsigned; otherwise `out` is left alone.
    bool tryGet(std::string_view key, int& out, std::uint32_t min, std::uint32_t max) const;
    // The same for a value stored as u32 (decimal text up to 4294967295 in the tree).
    bool tryGet(std::string_view key, std::uint32_t& out, std::uint32_t min, std::uint32_t max) const;

    // ---- typed writes: decimal text in the tree, REG_DWORD in the registry; without a store nothing ----
    // A name that holds a section (INI) or an object (JSON) of a hand-written file keeps it: the value is not
    // kept (and logged), so that the rest of the settings can still be written.
    void put(std::string_view key, std::uint32_t value); // also the "unsigned long" settings
    void put(std::string_view key, std::int32_t value);  // also the "long" settings
    void put(std::string_view key, std::uint16_t value);
    void put(std::string_view key, std::uint8_t value);
    void put(std::string_view key, std::int16_t value); // "Heat"

    // Binary values: lower-case hex pairs in the tree (either case read back), REG_BINARY in the registry.
    std::vector<std::uint8_t> getBinary(std::string_view key) const;
    // False, with the value stored before left in place, when the store cannot keep the value: with it the
    // settings would no longer fit what the back end's reader takes (a value larger than the one it replaces
    // must also leave room for the other settings), the stored settings are being left as they are because
    // they were not read, or the registry refused the write. True without a store: the open asked for none.
    // The check costs what the change costs, not what the other settings take.
    bool putBinary(std::string_view key, const std::uint8_t* data, std::size_t length);

    // "PreciseA<index>" (flag true) or "PreciseB<index>" = value.
    void putPrecise(std::uint32_t value, std::uint32_t index, bool flag);
    // "LevelRange" = mode; with both arrays also "LevelRangeLow"/"LevelRangeHigh", the low byte of channel i
    // in bits 8i .. 8i+7.
    void putLevelRange(std::uint16_t mode, const std::uint16_t* low, const std::uint16_t* high);

    // Loads the EEPROM back end once the device is open (other back ends only log). Until the device has
    // given its stored bytes (or shown that none are stored) in this session, what is stored is kept: dump()
    // never writes over it.
    void init(EepromSettingsIo* camera);
    // Writes the settings back: S_OK, E_INVALIDARG when there is nothing to write or the write fails, or for
    // the EEPROM back end what the camera answers (bytes written or a negative HRESULT). What is written is
    // always what the back end's reader takes: should the settings have outgrown it, values are left out
    // (each logged) and the rest is written. What this session added or grew goes first, the largest as
    // written first; what was read at open goes only when that is not enough.
    HRESULT dump(EepromSettingsIo* camera);

    // ---- accessors ----
    const plat::wchar16* modelName() const { return modelName_.c_str(); }
    const std::string& value() const { return value_; } // UTF-8
    char backend() const { return backend_; }
    std::uint8_t wbTempTint() const { return wbTempTint_; }
    std::uint8_t aeDefault() const { return aeDefault_; }
    std::uint8_t raw() const { return raw_.load(std::memory_order_relaxed); }
    void setRaw(std::uint8_t on) { raw_.store(on, std::memory_order_relaxed); }
    std::uint8_t updatefw() const { return updatefw_; }
    std::uint8_t god() const { return god_; }
    bool exists() const { return tree_ != nullptr || hkey_ != nullptr; }

    // The size of the back end's text as the store keeps it reckoned while the settings change; nullopt when
    // the tree is not measured setting by setting (no tree, a name given twice, a nested key, ...).
    std::optional<std::size_t> reckonedTextSize() const;

    // The EEPROM address: `value` read as a signed decimal (leading blanks and a sign accepted, reading stops
    // at the first non-digit, no digits give 0), limited to the 32-bit range.
    std::int32_t eepromAddress() const;

    // Longest open-parameter text, in UTF-8 bytes; a longer text is refused whole.
    static constexpr std::size_t kMaxOpenText = 4095;

    // The room a binary value must leave beside it when it is put, so that every other setting, put at any
    // time later, still fits when the store is written: in the EEPROM, in both the text and the blob (a whole
    // settings text of the largest model is under 3 KiB). A settings file's is cfg::kSettingsFileRoom.
    static constexpr std::size_t kEepromRoom = 4096;

  private:
    void openRegistry();
    void openFile();
    // The back end's text format: INI for the INI and EEPROM back ends, JSON for the JSON one.
    char textFormat() const { return backend_ == 'j' ? 'j' : 'i'; }
    // The back end's text of `tree`.
    bool writeText(const boost::property_tree::ptree& tree, std::string& text, std::string& error) const;
    // Whether the back end's reader takes `text` with `room` bytes more.
    bool fits(const std::string& text, std::size_t room) const;
    // Whether the reader takes a text of `textBytes` bytes with `room` more, as far as its size alone tells:
    // for the EEPROM the packed blob must be checked as well.
    bool sizeFits(std::size_t textBytes, std::size_t room) const;
    // The text dump() writes when the whole tree does not fit: values left out as dump() describes.
    bool trimToFit(std::string& text, std::string& error, std::vector<std::string>& leftOut) const;
    // The size of the text, kept as the tree changes (under lock_): measureAll() reckons every setting,
    // measureSetting() the one a put changed (`known`: its bytes, when the put knows them).
    void measureAll();
    void measureSetting(std::string_view key, std::optional<std::size_t> known = std::nullopt);
    template <class T> std::optional<T> treeValue(std::string_view key, bool& threw) const;
    template <class T, class Cut, class Clamp>
    T read(std::string_view key, T def, Cut cut, Clamp clamp) const;
    std::optional<std::uint32_t> registryDword(std::string_view key) const;
    template <class T> void putTree(std::string_view key, T value);
    void putDword(std::string_view key, std::uint32_t bits);
    template <class T> void putNumber(std::string_view key, T value);

    plat::wstring16 modelName_;
    std::string value_;
    char backend_ = 0;
    std::uint8_t wbTempTint_ = 1;
    std::uint8_t aeDefault_ = 1;
    std::atomic<std::uint8_t> raw_{0};
    std::uint8_t updatefw_ = 0;
    std::uint8_t god_ = 0;
    std::unique_ptr<boost::property_tree::ptree> tree_;
    std::unique_ptr<plat::RegKey> hkey_;
    // Set when the stored settings are there but could not be read (a settings file that could not be read
    // or parsed, an EEPROM that did not give its bytes or was never asked for them): dump() then leaves them
    // as they are.
    bool keepStored_ = false;
    // The bytes each top-level setting takes in the back end's text, and their sum; `sized_` is false when
    // the tree holds what is not reckoned setting by setting (a name given twice, a nested key): its text is
    // then made whole to be measured.
    bool sized_ = false;
    std::size_t settingsBytes_ = 0;
    std::map<std::string, std::size_t, std::less<>> bytesOf_;
    // The bytes of each setting as it was read at open (from the file or the EEPROM).
    std::map<std::string, std::size_t, std::less<>> storedBytes_;
    mutable std::mutex lock_; // guards the tree's content
    std::mutex dumpLock_;     // one dump at a time, so an older text never lands after a newer one
};
