// The host process: the module's own path, files, debug output, dynamic libraries, processor count and
// processor features. Tests can force the module path, the processor count, the CPUID answers and the debug
// output sink.
#pragma once

#include "platform/text.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string_view>

namespace plat {

// Full path of the module holding this code (lumivex.ax on Windows, the program or shared object elsewhere):
// on Windows the file of plat::moduleInstance() (platform/module_values.h); empty when it cannot be found.
wstring16 modulePath();
void setModulePathOverride(const wstring16* path); // nullptr removes the override

bool fileExists(wstring16_view path);
std::FILE* openFile(wstring16_view path, const char* mode);
// Opens an existing regular file for reading in byte mode. A folder, a pipe, a socket or a device is refused
// (null) without waiting on it and without reading from it.
std::FILE* openRegularFile(wstring16_view path);

enum class FileReplaced {
    Done,
    NotOpened,  // nothing was written: no regular file that may be written stands at the path, or no new file
                // could be made beside it
    NotWritten, // the bytes could not be written whole, flushed to the disk or put in the file's place
};
// Puts `bytes` (byte mode) in the place of the regular file `path`, creating it when it is missing. They are
// written whole to a new file in the same folder ("<file>.<process id>-<n>.tmp") and flushed to the disk,
// and that file then takes the old one's place in one step: a write that fails at any point (a full disk, a
// quota, a process ended, a power cut) leaves the old file as it was, and on a failure the new file is
// removed (one whose process ended stays beside it). When `path` is a symbolic link, the file it names is
// replaced and the link stays. The new file keeps the old one's permission bits, and its owner where the
// process may give it (POSIX). A folder, a pipe, a socket, a device or a file that may not be written, in
// the path's place before the write or at the swap, is never waited on, written or replaced (NotOpened).
FileReplaced replaceRegularFile(wstring16_view path, std::string_view bytes);
// Makes replaceRegularFile fail once it has written `bytes` bytes of a file, as on a full disk (SIZE_MAX, the
// default, removes the limit).
void setFileWriteLimitOverride(std::size_t bytes);

// OutputDebugStringA on Windows, standard error elsewhere, or the sink a test installed.
void debugOutput(const char* text);
void setDebugOutputSink(std::function<void(const char*)> sink); // empty function removes it

// Dynamic libraries (LoadLibrary/GetProcAddress, dlopen/dlsym).
void* loadLibrary(const char* name);
void* findSymbol(void* library, const char* name);
void freeLibrary(void* library);

// Bytes of the resource `name` of type `type` in this module (FindResourceW, LoadResource, SizeofResource on
// Windows, in plat::resourceInstance()), valid while the module is loaded; empty when it is missing, empty or
// cannot be loaded. Modules carry no resources off Windows: always empty there.
std::span<const std::uint8_t> moduleResource(wstring16_view name, wstring16_view type);

// The user's UI language (GetUserDefaultUILanguage on Windows; 0x0409 elsewhere), or the one a test forced.
std::uint16_t userUiLanguage();
void setUserUiLanguageOverride(std::uint16_t langid); // 0 removes the override

std::uint32_t processorCount();
void setProcessorCountOverride(std::uint32_t count); // 0 removes the override

struct CpuidRegs {
    std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};
CpuidRegs cpuid(std::uint32_t leaf, std::uint32_t subleaf);
// XCR0 (the state components the operating system saves), 0 when OSXSAVE is off.
std::uint64_t xcr0();
// Forces the CPUID answers and XCR0 (an empty function removes the override).
void setCpuidOverride(std::function<CpuidRegs(std::uint32_t, std::uint32_t)> fn, std::uint64_t xcr0Value);

} // namespace plat
