#include "support/paths.h"

#include <windows.h>

namespace pontis {

std::wstring MakeNumberedName(std::wstring_view folder, std::wstring_view baseName,
                              std::wstring_view extension) {
  return MakeNumberedName(folder, baseName, extension, [](const std::wstring& candidatePath) {
    return GetFileAttributesW(candidatePath.c_str()) != INVALID_FILE_ATTRIBUTES;
  });
}

}  // namespace pontis
