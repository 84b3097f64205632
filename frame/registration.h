#pragma once
// Registration with counted entries. Every entry names the module by its bare file name,
// so that the system finds it through the library search of the creating process, and
// every registration raises a "RefCount" value that unregistration lowers; entries go only
// with the unregistration that brings the count to zero.

#include <windows.h>

#include <string>

namespace pontis {

// The module's path as the system reports it, cut after its last backslash (at most 260
// characters); empty when the system cannot give the path.
std::wstring GetModuleFileTitle(HINSTANCE module);

// Reads "RefCount" of key (missing or not a REG_DWORD: 0), raises or lowers it and returns
// the new count. A count that reaches 0 is deleted rather than written; a count of 0 is
// never lowered.
DWORD AdjustRefCount(HKEY key, bool raise) noexcept;

// One class's step: run its registry script (registering), count in its InprocServer32
// key, and run the script's removal when unregistering brings the count to 0.
HRESULT UpdateClassRegistration(UINT script, bool doRegister, REFCLSID clsid) noexcept;

HRESULT RegisterServer() noexcept;
HRESULT UnregisterServer() noexcept;

}  // namespace pontis
