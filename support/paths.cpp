/*
 * Works on path strings alone; what is taken on disk is known only through the exists callback.
 */
#include "support/paths.h"

#include <cwctype>

namespace pontis {

namespace {

constexpr int kNumberedNameCount = 1000;

}  // namespace

bool IsFullPath(std::wstring_view path) {
  if (path.empty()) return false;
  if (path[0] == L'\\') return true;
  // iswalpha follows the C locale, so letters beyond A-Z may count as drives.
  return path.size() >= 2 && path[1] == L':' &&
         std::iswalpha(static_cast<std::wint_t>(path[0])) != 0;
}

std::wstring MakeNumberedName(std::wstring_view folder, std::wstring_view baseName,
                              std::wstring_view extension,
                              const std::function<bool(const std::wstring& candidatePath)>& exists) {
  std::wstring prefix;
  prefix.reserve(folder.size() + 1 + baseName.size());
  prefix.append(folder).append(L"\\").append(baseName);

  for (int n = 0; n < kNumberedNameCount; ++n) {
    const std::wstring number = std::to_wstring(n);
    std::wstring candidate = prefix;
    candidate.append(number).append(L".").append(extension);
    // The test gets the full path, the caller only the name: for base Run with Run0 taken, the
    // result is Run1.
    if (!exists(candidate)) {
      std::wstring name(baseName);
      name.append(number);
      return name;
    }
  }
  return std::wstring();
}

}  // namespace pontis
