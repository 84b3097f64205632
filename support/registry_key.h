#pragma once
// An open registry key, closed when its owner goes.

#include <windows.h>

#include "support/unique_handle.h"

namespace pontis {

struct RegKeyTraits {
  using Type = HKEY;
  static Type Empty() noexcept { return nullptr; }
  static bool IsValid(Type key) noexcept { return key != nullptr; }
  static void Free(Type key) noexcept { RegCloseKey(key); }
};
using RegKey = UniqueHandle<RegKeyTraits>;

}  // namespace pontis
