#pragma once
// The runner names a test's parameters and a function's arguments as one tab-separated text.
// The engine and the dialogs read it alike, and fall back to the same placeholder names.

#include <string>
#include <string_view>
#include <vector>

namespace pontis {

// Parameter names used when the runner cannot tell a test's own: p1 to p15, tab-separated.
inline constexpr wchar_t kDefaultParameterNames[] =
    L"p1\tp2\tp3\tp4\tp5\tp6\tp7\tp8\tp9\tp10\tp11\tp12\tp13\tp14\tp15";

// Splits the runner's tab-separated parameter names. An empty text has no names; otherwise
// k tabs give k+1 names, empty ones included. Needs no Windows header.
std::vector<std::wstring> SplitNames(std::wstring_view tabSeparated);

}  // namespace pontis
