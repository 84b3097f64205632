#pragma once
// Registration with counted entries. Every entry names the module by its bare file name,
// so that the system finds it through the library search of the creating process, and
// every registration raises a "RefCount" value that unregistration lowers; entries go only
// with the unregistration that brings the count to zero.

#include <windows.h>

#include <string>

namespace pontis {

struct ClassEntry;

// The module's path as the system reports it (read whole, whatever its length), cut after
// its last backslash; empty when the system cannot give the path.
std::wstring GetModuleFileTitle(HINSTANCE module);

// Reads "RefCount" of key, raises or lowers it and returns the new count. A value that is
// not a sane count reads as 0: missing, not a REG_DWORD of four bytes, or 0xFFFFFFFF (which
// would wrap to 0). A count that reaches 0 is deleted rather than written; a count of 0 is
// never lowered.
DWORD AdjustRefCount(HKEY key, bool raise) noexcept;

// One class's step: run its registry script (registering), count in its InprocServer32
// key, and take the class's entries out when unregistering brings the count to 0. The
// count is per registry view: on 64-bit Windows the 32-bit and the 64-bit module count
// apart, and the ProgID keys both views share stay while the other one serves the class.
HRESULT UpdateClassRegistration(const ClassEntry& entry, bool doRegister) noexcept;

HRESULT RegisterServer() noexcept;
HRESULT UnregisterServer() noexcept;

}  // namespace pontis
