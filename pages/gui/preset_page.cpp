/*
 * Shows the camera's presets in a two-column list view and turns button clicks into operations on
 * the list model. OnConnect obtains the preset interface and hands it to the model, and OnActivate
 * builds the columns, reads the model and fills the list. A click then passes through OnCommand,
 * which checks the selected row, asks for a name or file where needed, calls the model and redraws
 * the list from it. Row 0 is the factory settings, so presets start at row 1. Model results below
 * zero are failures and are shown to the user.
 */
#include "pages/gui/preset_page.h"

#include "pages/gui/modal_seam.h"
#include "pages/gui/page_messages.h"
#include "pages/mui_win/mui.h"

#include <commctrl.h>

#include <string>

namespace pages {

namespace {

constexpr int kPresetDialog = 1085, kPresetTitle = 118, kNameDialog = 144, kNameEdit = 1044;
constexpr int kList = 1005, kLoad = 1113, kSave = 1112, kOverwrite = 1114, kRename = 1120, kRemove = 1121,
              kDown = 1119, kUp = 1118, kExport = 1117, kImport = 1116;

plat::wstring16_view View(const wchar_t* s) {
    return plat::wstring16_view(s, wcslen(s));
}

} // namespace

CPresetPropertyPage::CPresetPropertyPage(IUnknown* outer)
    : CMuiPropertyPage(L"LumivexPreset", outer, kPresetDialog, kPresetTitle) {}

CPresetPropertyPage::~CPresetPropertyPage() {
    if (m_preset) m_preset->Release();
}

dsb::CUnknown* CPresetPropertyPage::CreateInstance(IUnknown* outer, HRESULT* hr) {
    return CreatePage<CPresetPropertyPage>(outer, hr);
}

HRESULT CPresetPropertyPage::OnConnect(IUnknown* object) {
    HRESULT hr = CMuiPropertyPage::OnConnect(object);
    if (FAILED(hr)) return hr;
    // A second connect without a disconnect in between would otherwise leak the reference to the
    // earlier object.
    if (m_preset) {
        m_preset->Release();
        m_preset = nullptr;
    }
    void* itf = nullptr;
    if (FAILED(object->QueryInterface(IID_IVelkorPreset, &itf))) return E_NOINTERFACE;
    if (!itf) return E_FAIL;
    m_preset = static_cast<IVelkorPreset*>(itf);
    // The model is given the same pointer, while the reference is released by the page;
    // OnDisconnect therefore detaches the model before releasing it.
    m_model.Connect(m_preset);
    return S_OK;
}

HRESULT CPresetPropertyPage::OnDisconnect() {
    m_model.Disconnect();
    if (m_preset) m_preset->Release();
    m_preset = nullptr;
    return CMuiPropertyPage::OnDisconnect();
}

HRESULT CPresetPropertyPage::OnActivate() {
    TranslateControls();
    SetInitialised();
    const HWND list = GetDlgItem(Window(), kList);
    RECT client{};
    GetClientRect(list, &client);
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    column.pszText = const_cast<wchar_t*>(MuiTranslate(m_langId, L"Index"));
    column.cx = ScaleToScreen(50);
    SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
    column.pszText = const_cast<wchar_t*>(MuiTranslate(m_langId, L"Name"));
    // The name column takes what the index column leaves, less a margin of 10 units before
    // scaling. If scaling changes nothing and the client width is 300, the columns are 50 and 240
    // wide, leaving 10 free.
    column.cx = client.right - ScaleToScreen(60);
    column.iSubItem = 1;
    SendMessageW(list, LVM_INSERTCOLUMNW, 1, reinterpret_cast<LPARAM>(&column));
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES,
                 LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    m_model.Read();
    ShowList(-1);
    return S_OK;
}

void CPresetPropertyPage::ShowList(int select) {
    const HWND list = GetDlgItem(Window(), kList);
    if (!list) return;
    SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    // One row more than the model has presets, for the factory settings: three presets give rows 0
    // to 3.
    const int rows = static_cast<int>(m_model.Count()) + 1;
    for (int row = 0; row < rows; ++row) {
        // Both texts are held in local strings so that the pointers put in the item stay valid
        // through the two messages below.
        const std::wstring index(PresetListModel::IndexText(row));
        const std::wstring name = row == 0 ? std::wstring(MuiTranslate(m_langId, L"Factory Settings"))
                                           : std::wstring(m_model.NameOfRow(row));
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = row;
        item.pszText = const_cast<wchar_t*>(index.c_str());
        SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        // The same item is reused for the second column; LVM_SETITEMTEXTW takes the row from its
        // WPARAM and reads the column from iSubItem.
        item.iSubItem = 1;
        item.pszText = const_cast<wchar_t*>(name.c_str());
        SendMessageW(list, LVM_SETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
    }
    // A row outside the list, such as -1, leaves nothing selected, since the items were just
    // deleted and inserted again.
    if (select >= 0 && select < rows) {
        LVITEMW state{};
        state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        state.state = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageW(list, LVM_SETITEMSTATE, select, reinterpret_cast<LPARAM>(&state));
        SendMessageW(list, LVM_ENSUREVISIBLE, select, FALSE);
    }
    // Needed even when no row is selected, because the number of presets may have changed and the
    // button states depend on it.
    UpdateButtons();
}

int CPresetPropertyPage::SelectedRow() const {
    const HWND list = GetDlgItem(Window(), kList);
    // With several rows selected there is no single row to act on, so this gives -1 just as for
    // none.
    if (SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0) != 1) return -1;
    return static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

void CPresetPropertyPage::UpdateButtons() {
    const HWND w = Window();
    const int count = static_cast<int>(SendDlgItemMessageW(w, kList, LVM_GETSELECTEDCOUNT, 0, 0));
    // With several rows selected this is the first of them, and -1 with none; the count goes along
    // so that PresetButtonStates can tell the cases apart.
    const int row = static_cast<int>(
        SendDlgItemMessageW(w, kList, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    const PresetButtons b = PresetButtonStates(count, row, m_model.Count());
    EnableWindow(GetDlgItem(w, kLoad), b.load);
    EnableWindow(GetDlgItem(w, kOverwrite), b.overwrite);
    EnableWindow(GetDlgItem(w, kRename), b.rename);
    EnableWindow(GetDlgItem(w, kRemove), b.remove);
    EnableWindow(GetDlgItem(w, kUp), b.up);
    EnableWindow(GetDlgItem(w, kDown), b.down);
    EnableWindow(GetDlgItem(w, kExport), b.exportFile);
}

void CPresetPropertyPage::ShowResult(int code) {
    const std::string text = PresetResultText(code);
    // Widens byte by byte, which is right for ASCII text only.
    const std::wstring wide(text.begin(), text.end());
    MuiMessageBox(m_langId, Window(), wide.c_str(), nullptr, MB_OK | MB_ICONWARNING);
}

bool CPresetPropertyPage::AskName(NameDialogData* data) {
    data->langId = m_langId;
    return RunModalDialog(ResourceModule(), kNameDialog, Window(), NameDialogProc,
                          reinterpret_cast<LPARAM>(data)) == IDOK;
}

bool CPresetPropertyPage::AskFile(bool save, wchar_t* path, DWORD chars) {
    // The dialog reads this buffer as its initial file name, so it must be a terminated string
    // beforehand. Emptying it also lets the final test reject a result without a path.
    path[0] = L'\0';
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = Window();
    // The filter is a list of label and pattern pairs ended by an empty string: the written \0
    // ends the pattern and the literal's own terminator ends the list.
    ofn.lpstrFilter = L"Preset Files (*.pgt)\0*.pgt\0";
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = path;
    ofn.nMaxFile = chars;
    ofn.lpstrDefExt = L"pgt";
    ofn.lpstrTitle = MuiTranslate(m_langId, save ? L"Export" : L"Import");
    ofn.Flags = OFN_EXPLORER | OFN_ENABLESIZING |
                (save ? OFN_OVERWRITEPROMPT : OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST);
    return ShowFileDialog(&ofn, save) && path[0];
}

void CPresetPropertyPage::OnCommand(int id) {
    const int row = SelectedRow();
    // Operations that move or remove a row overwrite this with the row to select afterwards; the
    // others keep the current one.
    int select = row;
    int result = 0;
    switch (id) {
    case kSave: {
        NameDialogData data;
        if (!AskName(&data)) return;
        result = m_model.Save(View(data.name));
        break;
    }
    case kLoad:
        if (row < 0) return;
        result = m_model.Load(row);
        // Loading a preset can change settings that other pages display, so the pages of this
        // frame are told to refresh, and only after success.
        if (result >= 0) PostToPagesOfFrame(Window(), WM_PAGE_REFRESH);
        break;
    case kOverwrite:
        // Row 0, the factory settings, can be loaded but not overwritten, renamed, removed or
        // moved. The test also catches -1, no single selection.
        if (row < 1) return;
        result = m_model.Overwrite(row);
        break;
    case kRename: {
        if (row < 1 || static_cast<std::size_t>(row) > m_model.Count()) return;
        NameDialogData data;
        const std::wstring current(m_model.NameOfRow(row));
        // Copies at most kNameChars - 1 characters into a zeroed array, so the name stays
        // terminated even when it is cut.
        wcsncpy(data.name, current.c_str(), PresetRecord::kNameChars - 1);
        if (!AskName(&data)) return;
        result = m_model.Rename(row, View(data.name));
        break;
    }
    case kRemove:
        if (row < 1) return;
        result = m_model.Remove(row, &select);
        break;
    case kUp:
        if (row < 1) return;
        result = m_model.Up(row, &select);
        break;
    case kDown:
        if (row < 1) return;
        result = m_model.Down(row, &select);
        break;
    case kImport:
    case kExport: {
        wchar_t path[MAX_PATH];
        if (!AskFile(id == kExport, path, MAX_PATH)) return;
        result = id == kExport ? m_model.Export(View(path)) : m_model.Import(View(path));
        // After an import or export the list is shown without a selection.
        if (result >= 0) select = -1;
        break;
    }
    default:
        return;
    }
    if (result < 0) {
        ShowResult(result);
        // The model may already have changed `select` before failing, so the selection goes back
        // to the row the user had.
        select = row;
    }
    // Reached after failures too, so the list is rebuilt from the model whatever the outcome. Only
    // a cancelled dialog, an unsuitable row or an unknown id returns earlier.
    ShowList(select);
}

INT_PTR CPresetPropertyPage::OnReceiveMessage(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    switch (message) {
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lp);
        // The list view sends this for each item whose state changes, so one click on another row
        // can update the buttons more than once.
        if (header && header->idFrom == kList && header->code == LVN_ITEMCHANGED) UpdateButtons();
        break;
    }
    case WM_COMMAND:
        // Clicks count only once OnActivate has run and a preset interface is held. WM_COMMAND
        // ends here in either case and does not reach the base class.
        if (m_initialised && m_preset && HIWORD(wp) == BN_CLICKED) OnCommand(LOWORD(wp));
        return TRUE;
    default:
        break;
    }
    return CMuiPropertyPage::OnReceiveMessage(window, message, wp, lp);
}

INT_PTR CALLBACK CPresetPropertyPage::NameDialogProc(HWND dialog, UINT message, WPARAM wp, LPARAM lp) {
    // The caller's NameDialogData is kept in the dialog's own user slot, since later messages no
    // longer carry it. Messages that arrive before WM_INITDIALOG, such as WM_SETFONT, find null
    // there and are left to the default handling.
    if (message == WM_INITDIALOG) SetWindowLongPtrW(dialog, DWLP_USER, lp);
    auto* data = reinterpret_cast<NameDialogData*>(GetWindowLongPtrW(dialog, DWLP_USER));
    if (!data) return FALSE;
    switch (message) {
    case WM_INITDIALOG:
        MuiInit(data->langId);
        if (MuiIsActive()) {
            MuiTranslateWindow(dialog);
            EnumChildWindows(dialog, MuiTranslateChildProc, 0);
        }
        // The edit control's limit leaves out the terminator, hence one less than the array size.
        SendDlgItemMessageW(dialog, kNameEdit, EM_LIMITTEXT, PresetRecord::kNameChars - 1, 0);
        if (data->name[0]) SetDlgItemTextW(dialog, kNameEdit, data->name);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wp) == IDOK) {
            wchar_t text[PresetRecord::kNameChars] = {};
            GetDlgItemTextW(dialog, kNameEdit, text, PresetRecord::kNameChars);
            // An empty name keeps the dialog open, so an IDOK result means that data->name holds
            // at least one character.
            if (text[0]) {
                wcsncpy(data->name, text, PresetRecord::kNameChars);
                data->name[PresetRecord::kNameChars - 1] = L'\0';
                EndDialog(dialog, IDOK);
            }
            return TRUE;
        }
        if (LOWORD(wp) == IDCANCEL) {
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        break;
    default:
        break;
    }
    return FALSE;
}

} // namespace pages
