#pragma once
// The module's own settings: REG_DWORD values under HKEY_CURRENT_USER\Software\Vantix\Pontis.
// Each object reads those it uses once, as it is created, and keeps them for its life.

#include <windows.h>

#include <optional>

namespace pontis {

// The setting's value; nothing when it is absent or not a REG_DWORD.
std::optional<DWORD> ReadModuleSetting(const wchar_t* name) noexcept;

}  // namespace pontis
