// The preset page: the camera's presets after a first row for the factory settings; load, save, overwrite,
// rename, remove, reorder, and export to or import from ".pgt" files. The list and its operations are the
// PresetListModel; the page shows it, asks for names and files, and shows refusals.
#pragma once

#include "pages/gui/mui_page.h"
#include "pages/model/preset_list_model.h"

namespace pages {

class CPresetPropertyPage : public CMuiPropertyPage {
  public:
    static dsb::CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);
    explicit CPresetPropertyPage(IUnknown* outer);
    ~CPresetPropertyPage() override;

    HRESULT OnConnect(IUnknown* object) override;
    HRESULT OnDisconnect() override;
    HRESULT OnActivate() override;
    INT_PTR OnReceiveMessage(HWND window, UINT message, WPARAM wp, LPARAM lp) override;

    const PresetListModel& Model() const { return m_model; }

    // The modal "Name" dialog; its parameter is a NameDialogData.
    struct NameDialogData {
        LANGID langId = 0;
        wchar_t name[PresetRecord::kNameChars] = {};
    };
    static INT_PTR CALLBACK NameDialogProc(HWND dialog, UINT message, WPARAM wp, LPARAM lp);

  private:
    // The list view shows the model's list, `select` selected and focused (-1: none).
    void ShowList(int select);
    void UpdateButtons();
    // The single selected row, or -1.
    int SelectedRow() const;
    void ShowResult(int code);
    bool AskName(NameDialogData* data);
    bool AskFile(bool save, wchar_t* path, DWORD chars);
    void OnCommand(int id);

    IVelkorPreset* m_preset = nullptr;
    PresetListModel m_model;
};

} // namespace pages
