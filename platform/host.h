// The host process: the module's own path, debug output, dynamic libraries, processor count and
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
