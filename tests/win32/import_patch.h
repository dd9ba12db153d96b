#pragma once
// Points one of a module's imports somewhere else, the way the test program watches or
// quiets a module's calls into a system DLL without touching its code.
#include <windows.h>

// Points `module`'s import of dll!name (the DLL's name in any case) at `replacement`
// and returns what it pointed at before; null when the module has no such import.
void* PatchImport(HMODULE module, const char* dll, const char* name, void* replacement);
