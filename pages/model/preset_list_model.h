// The preset page without its window: the page's copy of the camera's preset list, the rows it shows, the
// button rules and every operation (save, load, overwrite, rename, remove, up, down, import and export of
// ".pgt" files) against the camera's IVelkorPreset. Operations answer the result codes of the preset
// container (0, or PRESET_E_* / another negative code the page shows as "Generic error.").
//
// The copy is always the camera's list as last read: an operation that replaces the camera's list builds
// the new list aside, hands it to put_Presets and reads the camera's list back whatever the answer, so a
// refused write never leaves the page showing a list the camera does not hold.
#pragma once

#include "camera/velkor_interfaces.h"
#include "core/presets/preset_container.h"
#include "platform/text.h"

#include <cstddef>
#include <cstdint>

namespace pages {

// Which buttons are available: S rows selected, r the selected row (row 0 is the factory settings, rows
// 1 .. N the presets), N presets.
struct PresetButtons {
    bool load = false;
    bool overwrite = false;
    bool rename = false;
    bool remove = false;
    bool up = false;
    bool down = false;
    bool exportFile = false;
};
PresetButtons PresetButtonStates(int selectedCount, int row, std::size_t count);

// A name typed for a preset: at most 127 characters are kept.
constexpr std::size_t kPresetNameMaxChars = PresetRecord::kNameChars - 1;

// Why a record of an imported list is refused, or null when it is sound: its name must be terminated and
// not empty, and the camera's fields must lie within the ranges the record defines.
const char* PresetRecordProblem(const PresetRecord& record);
// An imported list as a whole: PRESET_E_FORMAT when a record is refused, PRESET_E_SAME_NAME when two
// records share a name, else 0. The first record in the list's order that is refused or repeats an earlier
// name decides which.
int CheckImportedPresets(const PresetList& list);

class PresetListModel {
  public:
    // Takes the camera's preset key and reads its list (nothing without a camera).
    void Connect(IVelkorPreset* camera);
    void Disconnect();

    // Reads the camera's list into the copy.
    void Read();
    const PresetList& List() const { return m_list; }
    std::size_t Count() const { return m_list.size(); }
    const plat::wchar16* Key() const { return m_key; }
    // The text of a row's two columns: its number + 1, and the record's name (empty for row 0, whose text
    // the page translates).
    static plat::wstring16 IndexText(int row);
    plat::wstring16 NameOfRow(int row) const;

    // The camera adds its current state under `name`; the list is read again.
    int Save(plat::wstring16_view name);
    // Row 0 loads the factory settings.
    int Load(int row);
    int Overwrite(int row);
    // A name already held by another preset is refused with PRESET_E_SAME_NAME, an empty one with
    // PRESET_E_EMPTY_NAME; nothing is written then.
    int Rename(int row, plat::wstring16_view name);
    // Each sets *select to the row the page selects afterwards (-1: none); rows the operation does not take
    // answer 0 and change nothing.
    int Remove(int row, int* select);
    int Up(int row, int* select);
    int Down(int row, int* select);
    // Reads a ".pgt" file (the container's checks, then CheckImportedPresets) and replaces the camera's list
    // with it. A failure leaves both lists as they were.
    int Import(plat::wstring16_view path);
    // Writes the copy to a ".pgt" file (PRESET_E_OPEN when it cannot be written), then hands the list back to
    // the camera.
    int Export(plat::wstring16_view path);

  private:
    // put_Presets with `list`, then the camera's list is read back.
    int WriteBack(const PresetList& list);
    bool IsPresetRow(int row) const { return row >= 1 && static_cast<std::size_t>(row) <= m_list.size(); }

    IVelkorPreset* m_camera = nullptr;
    plat::wchar16 m_key[kPresetKeyChars] = {};
    PresetList m_list;
};

} // namespace pages
