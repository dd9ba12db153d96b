/*
 * Replaces one named import of a loaded 32-bit module and returns the address it held, or nullptr
 * when nothing matches. It walks the import descriptors to the named DLL, then steps through the
 * name entries and the address slots together, so the slot at the matching name's index is the one
 * rewritten.
 */
#include "tests/win32/import_patch.h"

#include <cstdint>
#include <cstring>

void* PatchImport(HMODULE module, const char* dll, const char* name, void* replacement) {
  const auto* base = reinterpret_cast<const unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       entry->Name != 0; ++entry) {
    // DLL names match regardless of case; import names below must match exactly.
    if (_stricmp(reinterpret_cast<const char*>(base + entry->Name), dll) != 0) continue;
    auto* names = reinterpret_cast<const IMAGE_THUNK_DATA32*>(base + entry->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA32*>(const_cast<unsigned char*>(base) + entry->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      // Imports by ordinal have no name to compare, so they are skipped, while the slots still
      // advance in step.
      if (names->u1.Ordinal & IMAGE_ORDINAL_FLAG32) continue;
      const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), name) != 0) continue;
      DWORD oldProtection = 0;
      // The slot's page is made writable only for the write, then its old protection is put back.
      VirtualProtect(&slots->u1.Function, sizeof(DWORD), PAGE_READWRITE, &oldProtection);
      void* previous = reinterpret_cast<void*>(static_cast<uintptr_t>(slots->u1.Function));
      slots->u1.Function = static_cast<DWORD>(reinterpret_cast<uintptr_t>(replacement));
      VirtualProtect(&slots->u1.Function, sizeof(DWORD), oldProtection, &oldProtection);
      return previous;
    }
  }
  return nullptr;
}
