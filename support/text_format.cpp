#include "support/text_format.h"

namespace pontis {

std::wstring FormatText(std::wstring_view pattern, std::initializer_list<std::wstring_view> values) {
  std::size_t reserve = pattern.size();
  for (std::wstring_view value : values) reserve += value.size();
  std::wstring out;
  out.reserve(reserve);

  auto next = values.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const wchar_t c = pattern[i];
    if (c == L'%' && i + 1 < pattern.size()) {
      const wchar_t conversion = pattern[i + 1];
      if (conversion == L's' || conversion == L'd') {
        if (next != values.end()) out.append(*next++);
        ++i;
        continue;
      }
      if (conversion == L'%') {
        out.push_back(L'%');
        ++i;
        continue;
      }
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace pontis
