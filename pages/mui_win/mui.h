// Localisation of the property pages on Windows: the process-wide string map filled from the module's "MUI"
// resources through MSXML, and the translation of control texts, titles and message boxes by English text.
// All calls come from the window thread of the property frame, which has COM initialised.
#pragma once

#include "pages/mui/mui_strings.h"

#include <windows.h>

#include <cstdint>
#include <span>

// The process-wide map and flags, made when the module loads and freed when it unloads.
MuiContext& MuiGlobal();
// The translation-active flag: a language resource was loaded. Callers test it before translating windows.
bool MuiIsActive();

// Loads the map once per process: the English base, then the language of `langid` (0, or a neutral
// locale, means the user's UI language). Later calls return at once.
void MuiInit(LANGID langid);
// Loads the "MUI" resource `name` of the module as the base pass or a language pass.
bool MuiLoadResource(const wchar_t* name, bool basePass);
// Parses one MUI document (through MSXML) into the map.
bool MuiLoadXml(const BYTE* bytes, DWORD size, bool basePass);
// The localised text of `text` (matched against the English texts), or `text` itself. The pointer stays
// valid while the module is loaded.
const wchar_t* MuiTranslate(LANGID langid, const wchar_t* text);
// Translates one window's text in place: its exact English text, or that text followed by ":".
void MuiTranslateWindow(HWND window);
// EnumChildWindows callback: MuiTranslateWindow, then TRUE.
BOOL CALLBACK MuiTranslateChildProc(HWND window, LPARAM unused);
// A message box of the translated, formatted text (wide printf rules: "%ls" for wide strings; at most 4095
// characters are shown) with the translated caption, "Error" when `caption` is null. A format that wide printf
// would misread (a narrow "%s", "%n", ...) is shown unformatted. Numbers take a full stop as the decimal
// separator whatever the C run time's locale (the pages' own rule). Returns MessageBoxW's answer.
int MuiMessageBox(LANGID langid, HWND owner, const wchar_t* format, const wchar_t* caption, UINT type, ...);

// MSXML's reading of a MUI document, node for node what MuiReadXml gives (without line numbers).
MuiDocument MuiReadXmlMsxml(std::span<const std::uint8_t> bytes);

// Test seam: forgets the loaded map, so that the next MuiInit loads the English texts and a language again.
// Texts MuiTranslate returned before are gone.
void MuiReset();
// Test seam: the function MuiMessageBox shows its box with (nullptr restores MessageBoxW).
using MuiMessageBoxHandler = int (*)(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type);
void MuiSetMessageBoxHandler(MuiMessageBoxHandler handler);
