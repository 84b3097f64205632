#pragma once
// The module itself: its image, its lock count, its texts and its type library.

#include <oaidl.h>
#include <windows.h>

#include <string>

namespace pontis {

// The image that holds this code and its resources: Pontis.dll, or a program that links
// the module's code and resources directly. Texts, icons and the type library are always
// loaded from here, whatever the calling thread's resource context is.
HINSTANCE ModuleInstance() noexcept;

// Full path of an image as the system reports it, of any length; empty when the system
// cannot give it. The one place where the module reads a module path.
std::wstring ModuleFileName(HINSTANCE module);

// Full path of the module's image; empty when the system cannot give it.
std::wstring ModuleFullPath();

// The module's full path in a form the system's type library loader takes: that loader
// stops at MAX_PATH, so a longer path is given in its short form where the file system has
// one (else as it is, and loading fails). Empty when the system cannot give the path.
std::wstring ModulePathForLoading();

// The module's path as the host's report takes it to find the step icons: at most 260
// characters, empty when the system cannot give it within that.
std::wstring ModulePathForIcons();

// The module's lock count: every live object and every server lock counts.
void LockModule() noexcept;
void UnlockModule() noexcept;
long ModuleLockCount() noexcept;

// Server locks (IClassFactory::LockServer), counted in the module's lock count. An unlock
// with no lock outstanding is ignored, so that an unbalanced caller can neither drive the
// count below 0 nor take away the count of a live object.
void LockServerCount() noexcept;
void UnlockServerCount() noexcept;

// Text number id of the string table; empty when the id is not in the table.
std::wstring LoadText(UINT id);

// The module's type library (resource TYPELIB 1), loaded once and kept until unload.
// The result carries a reference of its own.
HRESULT GetModuleTypeLib(ITypeLib** typeLib) noexcept;
// Type information of one interface or class of the module's type library, cached.
HRESULT GetModuleTypeInfo(REFGUID guid, ITypeInfo** typeInfo) noexcept;

// Drops the cached type library and type infos (module unload).
void ReleaseModuleTypeLib() noexcept;

}  // namespace pontis
