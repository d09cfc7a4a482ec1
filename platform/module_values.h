// The values the module's entry point writes once at load and the rest of the module reads (Windows): the
// module handle in two copies, the first stored before the module's start-up (the log-file search names that
// module's file, and the property pages take their dialogs from it), the second right after it (the
// localisation documents come from it), and the screen's horizontal DPI (the property pages scale by it).
#pragma once

#ifdef _WIN32
#include <windows.h>

extern HINSTANCE g_moduleInstance;
extern HINSTANCE g_resourceInstance;
extern int g_screenDpiX;

namespace plat {

// The readers. In a program that links the module's code itself (tests, tools) no entry point wrote the
// values: the handles are then the module holding this code, and the DPI is the screen's, read once.
HINSTANCE moduleInstance();
HINSTANCE resourceInstance();
int screenDpiX();
// The screen's horizontal DPI now (GetDeviceCaps LOGPIXELSX); 0 without a screen.
int readScreenDpiX();

} // namespace plat
#endif
