#include "support/settings.h"

namespace pontis {
namespace {

constexpr wchar_t kSettingsKey[] = L"Software\\Vantix\\Pontis";

}  // namespace

std::optional<DWORD> ReadModuleSetting(const wchar_t* name) noexcept {
  DWORD value = 0;
  DWORD size = sizeof(value);
  DWORD type = 0;
  // Only a REG_DWORD of four bytes counts; RRF_RT_REG_DWORD refuses any other type, but not
  // everywhere a shorter value.
  if (RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, name, RRF_RT_REG_DWORD, &type, &value, &size) != ERROR_SUCCESS ||
      size != sizeof(value)) {
    return std::nullopt;
  }
  return value;
}

}  // namespace pontis
