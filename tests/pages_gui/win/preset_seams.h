// The preset page's questions answered by the test (the "Name" dialog, the file dialogs, the message boxes)
// and reading its list, shared by the tests against the fake camera and against the registered filter.
#pragma once

#include "tests/pages_gui/win/page_host.h"

#include <windows.h>

#include <commdlg.h>

#include <deque>
#include <string>
#include <vector>

namespace pagetest {

// Each name in the queue is typed into the real "Name" dialog after an empty confirmation was tried; an
// empty queue cancels it. g_nameShown is what the dialog showed; g_emptyNameKeptOpen whether the empty
// confirmation left it open.
extern std::deque<std::wstring> g_names;
extern std::wstring g_nameShown;
extern bool g_emptyNameKeptOpen;
// The file dialogs answer g_filePath (empty: cancelled) and keep what they were asked.
extern std::wstring g_filePath;
extern OPENFILENAMEW g_fileAsked;
extern bool g_fileSave;

// Installs the answers for its lifetime (message boxes counted by CountBox).
struct Seams {
    Seams();
    ~Seams();
};

// The page's list (row 0 is the factory settings) and its buttons.
int Rows(const Hosted& h);
std::wstring Cell(const Hosted& h, int row, int column);
std::vector<std::wstring> Names(const Hosted& h); // rows 1..
void Select(Hosted& h, int row);
int Selected(const Hosted& h);
bool Enabled(const Hosted& h, int id);

// A file name in the temporary folder, unique to this process.
std::wstring TempPgt(const char* name);

} // namespace pagetest
