// Enter in an edit box of a page: the key becomes a private message to the page instead of the dialog's
// default button.
#pragma once

#include <windows.h>

namespace pages {

struct EditEnterRecord {
    HWND owner = nullptr;
    UINT message = 0;
    WNDPROC previous = nullptr;
};

// Attaches `record` to `edit` (the owner is stored in it; the message number is set by the page).
void SubclassEditEnter(EditEnterRecord* record, HWND owner, HWND edit);
// The installed procedure: Enter sends the record's message to the owner; on WM_NCDESTROY the record is
// detached and the previous procedure restored.
LRESULT CALLBACK EditEnterWndProc(HWND window, UINT message, WPARAM wp, LPARAM lp);

} // namespace pages
