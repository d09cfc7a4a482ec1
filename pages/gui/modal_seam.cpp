/*
 * Routes modal dialogs through two replaceable function pointers, each held in an atomic and
 * falling back to the Windows call while it is null.
 */
#include "pages/gui/modal_seam.h"

#include <atomic>

namespace pages {

namespace {
std::atomic<FileDialogHandler> g_fileDialog{nullptr};
std::atomic<ModalDialogHandler> g_modalDialog{nullptr};
} // namespace

BOOL ShowFileDialog(OPENFILENAMEW* ofn, bool save) {
    // The pointer is loaded once, so a handler reset between test and call cannot turn into a null
    // call.
    if (const FileDialogHandler h = g_fileDialog.load()) return h(ofn, save);
    return save ? GetSaveFileNameW(ofn) : GetOpenFileNameW(ofn);
}

INT_PTR RunModalDialog(HINSTANCE module, int dialogId, HWND owner, DLGPROC proc, LPARAM param) {
    if (const ModalDialogHandler h = g_modalDialog.load()) return h(module, dialogId, owner, proc, param);
    return DialogBoxParamW(module, MAKEINTRESOURCEW(dialogId), owner, proc, param);
}

void SetFileDialogHandler(FileDialogHandler handler) {
    g_fileDialog = handler;
}

void SetModalDialogHandler(ModalDialogHandler handler) {
    g_modalDialog = handler;
}

} // namespace pages
