/*
 * Supplies the file-system test for numbered names; a path whose attributes cannot be read, for
 * whatever reason, counts as free.
 */
#include "support/paths.h"

#include <windows.h>

namespace pontis {

bool PathExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::wstring MakeNumberedName(std::wstring_view folder, std::wstring_view baseName,
                              std::wstring_view extension) {
  return MakeNumberedName(folder, baseName, extension, PathExists);
}

}  // namespace pontis
