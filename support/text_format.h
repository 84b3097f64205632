#pragma once
// Texts without Windows: filling message texts (the string table's texts mark with "%s"
// where values go) and the ASCII case rule of names and addresses.

#include <initializer_list>
#include <string>
#include <string_view>

namespace pontis {

// Replaces each "%s" and "%d" of `pattern` with the next value, in order: "%d" marks where a
// number goes, and its value is the number's decimal text (std::to_wstring). A place without
// a value left becomes empty and values left over are ignored. "%%" gives one "%". Any other
// "%" is copied as it is. Values are copied verbatim and never read as patterns, so user text
// holding "%s" or "%d" is safe to pass.
std::wstring FormatText(std::wstring_view pattern, std::initializer_list<std::wstring_view> values);

// c in lower case when it is an ASCII capital letter, else c itself: names of the script
// language and parts of addresses compare without regard to ASCII case only.
constexpr wchar_t AsciiLower(wchar_t c) noexcept {
  return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

}  // namespace pontis
