#pragma once
// Whether a path names an Archeon item, by the root folder's name in the string table.

#include <string_view>

namespace pontis {

bool IsArcheonItemPath(std::wstring_view path);

}  // namespace pontis
