/*
 * Keeps a local copy of the camera's preset list and carries out the preset page's commands on it.
 * Rename, Remove, Up, Down and Import build a changed list and hand it to WriteBack, which sends
 * it whole and reads the camera again; Save and Overwrite call the camera directly and re-read on
 * success. Row n stands for m_list[n - 1], and row 0 is an extra row that can only be loaded.
 * Connect must come first, since it supplies both the camera and the key used for files.
 */
#include "pages/model/preset_list_model.h"

#include "platform/files.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace pages {

namespace {

// The view points into the record, so it must not outlive the record or a change to the list
// holding it.
plat::wstring16_view NameOf(const PresetRecord& r) {
    return plat::wstring16_view(r.name, plat::wideLength(r.name, PresetRecord::kNameChars));
}

} // namespace

PresetButtons PresetButtonStates(int selectedCount, int row, std::size_t count) {
    PresetButtons b;
    const bool one = selectedCount == 1;
    b.load = one;
    b.overwrite = b.rename = b.remove = one && row >= 1;
    // Up and down stay enabled on the first and last presets too; Up and Down then return
    // PRESET_OK without moving anything.
    b.up = b.down = one && row >= 1 && count >= 2;
    b.exportFile = count >= 1;
    return b;
}

// Returns the first problem found, or null for a sound record. CheckImportedPresets uses only
// whether there is one, not the text.
const char* PresetRecordProblem(const PresetRecord& r) {
    const std::size_t nameLength = plat::wideLength(r.name, PresetRecord::kNameChars);
    if (nameLength == 0) return "empty name";
    // A length equal to the whole field means that no terminating zero was found in it.
    if (nameLength == PresetRecord::kNameChars) return "name without its end";
    if (r.skip > 1) return "skip";
    if (r.tec > 1) return "cooler";
    if (r.lightFrequency > 2) return "light frequency";
    // Only the low seven bits are compared, so 0x82 counts as 2 and passes.
    if ((r.binning & 0x7F) > 8) return "binning";
    if (r.tecTarget < -300 || r.tecTarget > 300) return "cooler target";
    if (r.bandwidth > 100) return "bandwidth";
    if (r.denoise > 100) return "denoise";
    if (r.usmStrength > 500) return "sharpening strength";
    if (r.usmRadius > 10) return "sharpening radius";
    if (r.levelRangeMode > 2) return "level range mode";
    if (r.globalReset > 1) return "global reset";
    if (r.aePolicy() > 3) return "auto-exposure policy";
    return nullptr;
}

// For the names A, B, A and then a bad record the answer is PRESET_E_SAME_NAME; for A, a bad
// record, A it is PRESET_E_FORMAT, because the second A is never looked at.
int CheckImportedPresets(const PresetList& list) {
    // The first record, in the list's order, that is refused or repeats an earlier name decides the answer:
    // only the names before the first refused record count, and a repeat among them comes first. Sorted,
    // equal names stand side by side, so a file of the largest size read (some 35,000 records) costs about
    // half a million name comparisons, where comparing each name with every earlier one cost 600 million.
    // Any order that keeps equal names together will do: by length, then by the bytes.
    std::size_t sound = 0;
    while (sound < list.size() && !PresetRecordProblem(list[sound]))
        ++sound;
    std::vector<plat::wstring16_view> names;
    names.reserve(sound);
    for (std::size_t i = 0; i < sound; ++i)
        names.push_back(NameOf(list[i]));
    std::sort(names.begin(), names.end(), [](plat::wstring16_view a, plat::wstring16_view b) {
        // Settling unequal lengths first means memcmp always compares two names of the same size.
        if (a.size() != b.size()) return a.size() < b.size();
        return std::memcmp(a.data(), b.data(), a.size() * sizeof(plat::wchar16)) < 0;
    });
    if (std::adjacent_find(names.begin(), names.end()) != names.end()) return PRESET_E_SAME_NAME;
    return sound < list.size() ? PRESET_E_FORMAT : PRESET_OK;
}

void PresetListModel::Connect(IVelkorPreset* camera) {
    m_camera = camera;
    // Cleared first so that nothing of a previous camera's key remains when the new one cannot be
    // read.
    std::fill(std::begin(m_key), std::end(m_key), plat::wchar16{0});
    if (m_camera && FAILED(m_camera->get_PresetModelName(m_key))) m_key[0] = 0;
    m_key[kPresetKeyChars - 1] = 0;
    Read();
}

void PresetListModel::Disconnect() {
    m_camera = nullptr;
    m_list.clear();
}

// Rebuilds the list from nothing, so row numbers and views taken earlier may no longer match. A
// negative count from the camera gives an empty list.
void PresetListModel::Read() {
    m_list.clear();
    if (!m_camera) return;
    const std::int32_t n = m_camera->get_PresetCount();
    for (std::int32_t i = 0; i < n; ++i) {
        PresetRecord r{};
        m_camera->get_Preset(static_cast<std::uint32_t>(i), &r);
        // Ends the name whatever the camera filled in, so later length searches stay inside the
        // field.
        r.name[PresetRecord::kNameChars - 1] = 0;
        m_list.push_back(r);
    }
}

// Counts from 1 for display: row 0 shows "1". The digits are ASCII, so each char widens unchanged.
plat::wstring16 PresetListModel::IndexText(int row) {
    const std::string digits = std::to_string(static_cast<unsigned>(row) + 1u);
    return plat::wstring16(digits.begin(), digits.end());
}

plat::wstring16 PresetListModel::NameOfRow(int row) const {
    if (!IsPresetRow(row)) return {};
    return plat::wstring16(NameOf(m_list[static_cast<std::size_t>(row - 1)]));
}

int PresetListModel::Save(plat::wstring16_view name) {
    if (!m_camera) return PRESET_E_GENERIC;
    plat::wchar16 buf[PresetRecord::kNameChars] = {};
    plat::wideCopy(buf, PresetRecord::kNameChars, name);
    const int r = m_camera->SavePreset(buf);
    // The camera's list has changed, so the local copy is read again; after a failure it is kept
    // as it was.
    if (r >= 0) Read();
    return r;
}

int PresetListModel::Load(int row) {
    if (!m_camera || row < 0 || static_cast<std::size_t>(row) > m_list.size()) return PRESET_E_GENERIC;
    // Row 0 passes -1, and row n passes index n - 1. That is why the check above lets a row equal
    // to the list's size through.
    return m_camera->LoadPreset(row - 1);
}

int PresetListModel::Overwrite(int row) {
    if (!m_camera) return PRESET_E_GENERIC;
    if (!IsPresetRow(row)) return PRESET_OK;
    const int r = m_camera->OverwritePreset(static_cast<std::uint32_t>(row - 1));
    if (r >= 0) Read();
    return r;
}

int PresetListModel::Rename(int row, plat::wstring16_view name) {
    if (!IsPresetRow(row)) return PRESET_OK;
    const std::size_t i = static_cast<std::size_t>(row - 1);
    plat::wchar16 buf[PresetRecord::kNameChars] = {};
    plat::wideCopy(buf, PresetRecord::kNameChars, name);
    // Checks the name as it ended up in the fixed-size field, since that form is what gets stored
    // and compared.
    const plat::wstring16_view kept(buf, plat::wideLength(buf, PresetRecord::kNameChars));
    if (kept.empty()) return PRESET_E_EMPTY_NAME;
    // Skipping the row itself lets a preset be renamed to the name it already has.
    for (std::size_t j = 0; j < m_list.size(); ++j)
        if (j != i && NameOf(m_list[j]) == kept) return PRESET_E_SAME_NAME;
    PresetList renamed = m_list;
    // The whole field is copied, zeros included, so no tail of a longer old name stays behind the
    // new one.
    std::copy(std::begin(buf), std::end(buf), renamed[i].name);
    return WriteBack(renamed);
}

int PresetListModel::Remove(int row, int* select) {
    *select = -1;
    if (!IsPresetRow(row)) return PRESET_OK;
    PresetList shorter = m_list;
    shorter.erase(shorter.begin() + (row - 1));
    return WriteBack(shorter);
}

int PresetListModel::Up(int row, int* select) {
    *select = row;
    const int i = row - 1;
    // Row 1 has nothing above it. For row 3, i is 2: records 1 and 2 trade places and the
    // selection moves to row 2. If the camera refuses, the selection stays on the original row.
    if (i < 1 || static_cast<std::size_t>(i) >= m_list.size()) return PRESET_OK;
    PresetList moved = m_list;
    std::swap(moved[static_cast<std::size_t>(i - 1)], moved[static_cast<std::size_t>(i)]);
    const int r = WriteBack(moved);
    if (r >= 0) *select = i;
    return r;
}

int PresetListModel::Down(int row, int* select) {
    *select = row;
    // As rows count from 1, m_list[row] is already the record below. In a list of three, row 2
    // swaps records 1 and 2 and selects row 3; row 3 is the last and stays.
    if (row < 1 || static_cast<std::size_t>(row) >= m_list.size()) return PRESET_OK;
    PresetList moved = m_list;
    std::swap(moved[static_cast<std::size_t>(row - 1)], moved[static_cast<std::size_t>(row)]);
    const int r = WriteBack(moved);
    if (r >= 0) *select = row + 1;
    return r;
}

// Replaces the camera's whole list rather than adding to it. The file is read and checked in full
// first, so a refused file leaves both the camera and the local list untouched.
int PresetListModel::Import(plat::wstring16_view path) {
    if (!m_camera) return PRESET_E_GENERIC;
    const plat::wstring16 p(path);
    PresetList imported;
    int r = PresetReadFile(p.c_str(), m_key, imported);
    if (r < 0) return r;
    r = CheckImportedPresets(imported);
    if (r < 0) return r;
    return WriteBack(imported);
}

int PresetListModel::Export(plat::wstring16_view path) {
    if (!m_camera) return PRESET_E_GENERIC;
    std::uint32_t size = 0;
    // Serialized before the file is opened, because opening with "wb" empties an existing file.
    // The block belongs to this method and is freed on both paths below.
    std::uint8_t* block = PresetSerialize(m_list, m_key, &size);
    if (!block) return PRESET_E_GENERIC;
    std::FILE* f = plat::openFile(path, "wb");
    if (!f) {
        std::free(block);
        return PRESET_E_OPEN;
    }
    const bool written = std::fwrite(block, 1, size, f) == size;
    // Closing flushes buffered data and can fail even after a full fwrite, so both results count.
    // It is a separate statement so that the file is closed after a short write too.
    const bool closed = std::fclose(f) == 0;
    std::free(block);
    if (!written || !closed) return PRESET_E_OPEN;
    // The unchanged list is also sent to the camera, so the result is the camera's answer: an
    // error here can come after the file was written.
    return WriteBack(m_list);
}

// The list may be m_list itself, as in Export; that works because Read clears it only after
// put_Presets has returned.
int PresetListModel::WriteBack(const PresetList& list) {
    if (!m_camera) return PRESET_E_GENERIC;
    const int r =
        m_camera->put_Presets(list.empty() ? nullptr : list.data(), static_cast<std::uint32_t>(list.size()));
    // Done after a refusal as well, so that m_list shows what the camera really holds and not the
    // attempted change.
    Read();
    return r;
}

} // namespace pages
