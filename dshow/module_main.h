// Values the module's entry point sets at load and the rest of the module reads.
#pragma once

#include <windows.h>

#include <locale.h>

// The module handle: the copy stored before start-up (named by the log-file search, used by the property
// pages) and the copy stored after it (used for the module's resources).
extern HINSTANCE g_moduleInstance;
extern HINSTANCE g_resourceInstance;
// The screen's horizontal DPI at load, for the property pages.
extern int g_screenDpiX;
// The user's default locale (made at load), for the module's own number and text formatting through the
// run time's _l functions; null when it could not be made (the "C" rules apply then).
extern _locale_t g_moduleLocale;
