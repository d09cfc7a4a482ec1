// Module start-up and unload.
#pragma once

// Runs once at process attach, in this order: processor features; FLAG_IPP and FLAG_SIMD; the log file next
// to the module; the processor count; the switches; the CPU policy's preparation.
void InitDll();

// Module unload. Ends the CPU policy; when the module is unloaded from a process that goes on running (not at
// process end), also closes the log file, so that the file is not held open after the module is gone (unless
// a CPU-usage thread is still on its way out and may write its last line).
void UninitDll(bool processEnding);

// Puts every module value back to its load value: ends the CPU policy (waiting for its threads), closes the
// log file InitDll opened, clears g_optionFlags and the globals. Not for the module's entry point.
void ResetModuleState();

// ResetModuleState, then InitDll: start-up again against the registry and files as they are now (tests).
void ReinitDll();
