#include "reporting/local_page.h"

#include <cstddef>

#include "support/text_format.h"

namespace pontis {
namespace {

// True when text starts with prefix, compared without regard to ASCII case.
bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix) noexcept {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (AsciiLower(text[i]) != AsciiLower(prefix[i])) return false;
  }
  return true;
}

bool IsLocalDrivePath(std::wstring_view path, const DriveIsLocal& driveIsLocal) {
  if (path.size() < 3) return false;
  const wchar_t letter = AsciiLower(path[0]);
  if (letter < L'a' || letter > L'z' || (path[1] != L':' && path[1] != L'|') || (path[2] != L'\\' && path[2] != L'/')) {
    return false;
  }
  return driveIsLocal(path[0]);
}

}  // namespace

bool IsLocalDrivePage(std::wstring_view address, const DriveIsLocal& driveIsLocal) {
  if (!StartsWithNoCase(address, L"file:")) return IsLocalDrivePath(address, driveIsLocal);
  std::wstring_view rest = address.substr(5);
  if (StartsWithNoCase(rest, L"///")) {
    rest.remove_prefix(3);
  } else if (StartsWithNoCase(rest, L"//localhost/")) {
    rest.remove_prefix(12);
  } else if (StartsWithNoCase(rest, L"//")) {
    rest.remove_prefix(2);  // "file://C:/..." as some hosts write it; a host name fails below
  }
  return IsLocalDrivePath(rest, driveIsLocal);
}

}  // namespace pontis
