/*
 * Turns Enter in an edit box into a message to its page. SubclassEditEnter hangs the page's record
 * on the box as a window property, and EditEnterWndProc looks it up on each message, so the record
 * must outlive the box.
 */
#include "pages/gui/edit_enter.h"

namespace pages {

namespace {
const wchar_t kEditEnterProperty[] = L"{3E0B7C21-95A4-4F1D-B8E6-0C7D2A51F934}";
}

void SubclassEditEnter(EditEnterRecord* record, HWND owner, HWND edit) {
    if (!record || !edit) return;
    record->owner = owner;
    // The property is set before the procedure is swapped, because EditEnterWndProc swallows
    // messages when it finds no record.
    SetPropW(edit, kEditEnterProperty, record);
    record->previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(EditEnterWndProc)));
}

LRESULT CALLBACK EditEnterWndProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    auto* record = static_cast<EditEnterRecord*>(GetPropW(window, kEditEnterProperty));
    if (!record) return 0;
    switch (message) {
    case WM_KEYDOWN:
        if (wp == VK_RETURN) {
            SendMessageW(record->owner, record->message, 0, 0);
            return 0;
        }
        break;
    case WM_CHAR:
        // The character of the same key press: swallowed, so the edit box does not beep.
        if (wp == L'\r') return 0;
        break;
    case WM_GETDLGCODE:
        // Without DLGC_WANTALLKEYS the dialog manager would keep Enter for the default button.
        return CallWindowProcW(record->previous, window, message, wp, lp) | DLGC_WANTALLKEYS;
    case WM_NCDESTROY: {
        // Kept in a local, since the record is cleared before the final call.
        const WNDPROC previous = record->previous;
        RemovePropW(window, kEditEnterProperty);
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
        record->previous = nullptr;
        return CallWindowProcW(previous, window, message, wp, lp);
    }
    default:
        break;
    }
    return CallWindowProcW(record->previous, window, message, wp, lp);
}

} // namespace pages
