#pragma once
// Placing files: whether a path a host script hands over is absolute, and the first free
// numbered name in a folder.

#include <functional>
#include <string>
#include <string_view>

namespace pontis {

// True when the path starts with a backslash (UNC or root of the current drive), or with a
// letter and a colon ("C:" alone and "C:name" count). No file-system access is made.
bool IsFullPath(std::wstring_view path);

// The first of baseName0 .. baseName999 whose candidate path, folder + "\" + baseName + n +
// "." + extension, `exists` reports as free; the empty string when all 1000 are taken.
// Folder and extension are not part of the result. Candidates are asked in increasing order
// and the search stops at the first free one. Only looks: nothing is created, so two callers
// in one folder may receive the same name.
std::wstring MakeNumberedName(std::wstring_view folder, std::wstring_view baseName,
                              std::wstring_view extension,
                              const std::function<bool(const std::wstring& candidatePath)>& exists);

#ifdef _WIN32
// Whether anything (file or folder) exists under path, tested on the wide path.
bool PathExists(const std::wstring& path);

// As above, with anything of the candidate's name (file or folder) in the file system
// counting as taken. The test is made on the wide path, so names with characters outside
// the ANSI code page are seen as they are.
std::wstring MakeNumberedName(std::wstring_view folder, std::wstring_view baseName,
                              std::wstring_view extension);
#endif

}  // namespace pontis
