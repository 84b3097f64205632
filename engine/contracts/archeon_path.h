#pragma once
// Whether a path names an item of the Archeon tree rather than a file: it starts with the
// name of the tree's root folder. The engine, the reports and the dialogs all decide by it.

#include <string_view>

namespace pontis {

// True when the path names an Archeon item: it starts with "Subject", or with rootName when
// that is not empty (the root name comes from the string table). Case-sensitive, and only
// the start counts: "C:\Subject\t" is a file-system path. Needs no Windows header.
bool IsArcheonPath(std::wstring_view path, std::wstring_view rootName);

// IsArcheonPath with the root folder's name from the module's string table.
bool IsArcheonItemPath(std::wstring_view path);

}  // namespace pontis
