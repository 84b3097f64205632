#pragma once
// Filling message texts: the string table's texts mark with "%s" where values go.

#include <initializer_list>
#include <string>
#include <string_view>

namespace pontis {

// Replaces each "%s" of `pattern` with the next value, in order; a "%s" without a value
// left becomes empty and values left over are ignored. "%%" gives one "%". Any other "%"
// is copied as it is. Values are copied verbatim and never read as patterns, so user text
// holding "%s" or "%d" is safe to pass.
std::wstring FormatText(std::wstring_view pattern, std::initializer_list<std::wstring_view> values);

}  // namespace pontis
