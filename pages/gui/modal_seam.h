// The modal questions a page asks the user (the system's file dialogs, the page's own modal dialogs) go
// through these calls, so that a test can answer them; by default they are the system's.
#pragma once

#include <windows.h>

#include <commdlg.h>

namespace pages {

// GetSaveFileNameW when `save`, else GetOpenFileNameW.
BOOL ShowFileDialog(OPENFILENAMEW* ofn, bool save);
// DialogBoxParamW.
INT_PTR RunModalDialog(HINSTANCE module, int dialogId, HWND owner, DLGPROC proc, LPARAM param);

// Test seam: replacements (nullptr restores the system's).
using FileDialogHandler = BOOL (*)(OPENFILENAMEW* ofn, bool save);
void SetFileDialogHandler(FileDialogHandler handler);
using ModalDialogHandler = INT_PTR (*)(HINSTANCE module, int dialogId, HWND owner, DLGPROC proc,
                                       LPARAM param);
void SetModalDialogHandler(ModalDialogHandler handler);

} // namespace pages
