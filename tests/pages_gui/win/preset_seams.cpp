/*
 * Answers the preset page's modal questions from globals that a test fills beforehand, and drives
 * the page's list by window messages. While a Seams object lives, name dialogs go through
 * AnswerModal, which runs the real dialog under a wrapping procedure, and file dialogs go to
 * AnswerFile, which opens no window. What was shown or asked is left in globals for the test to
 * check afterwards.
 */
#include "tests/pages_gui/win/preset_seams.h"

#include "pages/gui/modal_seam.h"
#include "pages/mui_win/mui.h"

#include <commctrl.h>

#include <filesystem>

namespace pagetest {

std::deque<std::wstring> g_names;
std::wstring g_nameShown;
bool g_emptyNameKeptOpen = false;
std::wstring g_filePath;
OPENFILENAMEW g_fileAsked{};
bool g_fileSave = false;

namespace {

DLGPROC g_nameProc = nullptr;
constexpr UINT kAnswer = WM_APP + 7;

INT_PTR CALLBACK AnswerNameDialog(HWND dialog, UINT message, WPARAM wp, LPARAM lp) {
    // The page's own procedure runs first, so field 1044 is read below after that procedure has
    // handled WM_INITDIALOG.
    const INT_PTR r = g_nameProc(dialog, message, wp, lp);
    // The dialog has no WS_VISIBLE: its modal loop shows it when the loop first finds its queue empty,
    // however long after WM_INITDIALOG that is, and EndDialog hides it. The answer is posted as the dialog
    // is shown, so that it comes once the dialog is on the screen.
    if (message == WM_SHOWWINDOW && wp) PostMessageW(dialog, kAnswer, 0, 0);
    if (message == kAnswer) {
        wchar_t shown[256] = {};
        GetDlgItemTextW(dialog, 1044, shown, 256);
        g_nameShown = shown;
        if (g_names.empty()) {
            SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
            return TRUE;
        }
        SetDlgItemTextW(dialog, 1044, L"");
        SendMessageW(dialog, WM_COMMAND, IDOK, 0);
        // SendMessageW returns after IDOK has been handled, so a dialog still visible here has not
        // been ended by the empty name.
        g_emptyNameKeptOpen = IsWindowVisible(dialog) != FALSE;
        SetDlgItemTextW(dialog, 1044, g_names.front().c_str());
        g_names.pop_front();
        SendMessageW(dialog, WM_COMMAND, IDOK, 0);
        return TRUE;
    }
    return r;
}

INT_PTR AnswerModal(HINSTANCE module, int id, HWND owner, DLGPROC proc, LPARAM param) {
    // Must be set before the dialog is created, since creation already sends messages through
    // AnswerNameDialog. One slot serves one dialog at a time.
    g_nameProc = proc;
    return DialogBoxParamW(module, MAKEINTRESOURCEW(id), owner, AnswerNameDialog, param);
}

BOOL AnswerFile(OPENFILENAMEW* ofn, bool save) {
    // A shallow copy: its pointers still refer to the caller's buffers and must not be followed
    // once those are gone.
    g_fileAsked = *ofn;
    g_fileSave = save;
    if (g_filePath.empty()) return FALSE;
    wcsncpy(ofn->lpstrFile, g_filePath.c_str(), ofn->nMaxFile - 1);
    return TRUE;
}

} // namespace

Seams::Seams() {
    pages::SetModalDialogHandler(AnswerModal);
    pages::SetFileDialogHandler(AnswerFile);
    MuiSetMessageBoxHandler(CountBox);
    g_boxes = 0;
    // g_filePath is not reset here, so a path set by an earlier test still answers until it is
    // replaced.
    g_names.clear();
}

Seams::~Seams() {
    pages::SetModalDialogHandler(nullptr);
    pages::SetFileDialogHandler(nullptr);
    MuiSetMessageBoxHandler(nullptr);
}

namespace {
HWND List(const Hosted& h) {
    return h.Item(1005);
}
} // namespace

int Rows(const Hosted& h) {
    return static_cast<int>(SendMessageW(List(h), LVM_GETITEMCOUNT, 0, 0));
}
std::wstring Cell(const Hosted& h, int row, int column) {
    wchar_t buf[256] = {};
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = buf;
    item.cchTextMax = 256;
    SendMessageW(List(h), LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
    return buf;
}
std::vector<std::wstring> Names(const Hosted& h) {
    std::vector<std::wstring> out;
    // Row 0 is skipped: with 3 rows the result holds rows 1 and 2, with 1 row it is empty.
    for (int r = 1; r < Rows(h); ++r)
        out.push_back(Cell(h, r, 1));
    return out;
}
void Select(Hosted& h, int row) {
    LVITEMW none{};
    none.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    // Index -1 addresses every item, and the zero state under this mask clears earlier selection
    // and focus, leaving `row` as the sole selection.
    SendMessageW(List(h), LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&none));
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(List(h), LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&state));
}
int Selected(const Hosted& h) {
    // Searching from -1 includes row 0; the result is -1 when nothing is selected.
    return static_cast<int>(SendMessageW(List(h), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}
bool Enabled(const Hosted& h, int id) {
    return IsWindowEnabled(h.Item(id)) != FALSE;
}

std::wstring TempPgt(const char* name) {
    // Process 812 and "a.pgt" give "lvx-pages-812-a.pgt". The file is not created, and the same
    // name yields the same path again.
    return (std::filesystem::temp_directory_path() /
            ("lvx-pages-" + std::to_string(GetCurrentProcessId()) + "-" + name))
        .wstring();
}

} // namespace pagetest
