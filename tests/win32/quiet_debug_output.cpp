// GoogleTest also sends every failure to the debugger through OutputDebugStringA, which
// raises an exception that the system catches again. Wine under the i386 emulator
// cannot return from it: the test program ended at its first failure, with no further
// report and at times with exit status 0, so a failing test could pass the suite. No
// debugger watches the test program, so its own import of the call is pointed at one
// that does nothing, before main runs.
#include <windows.h>

#include "tests/win32/import_patch.h"

namespace {

void WINAPI NoDebuggerToTell(LPCSTR) {}

const void* const g_outputDebugString =
    PatchImport(GetModuleHandleA(nullptr), "kernel32.dll", "OutputDebugStringA",
                reinterpret_cast<void*>(NoDebuggerToTell));

}  // namespace
