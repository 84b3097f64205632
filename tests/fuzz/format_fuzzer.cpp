// libFuzzer target for filling message texts. Input fields: the pattern, then up to three
// values (which may hold "%s" or "%d" themselves).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/text_format.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) pontis::fuzz::Fail("format_fuzzer", what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pontis::fuzz::FieldReader input(data, size);
  const std::wstring pattern = input.Next();
  std::vector<std::wstring> values;
  for (int i = 0; i < 3 && !input.AtEnd(); ++i) values.push_back(input.Next());
  while (values.size() < 3) values.push_back(std::wstring());

  // Each value stands in a marker unit no pattern or value holds, so the result tells
  // which place took which value; the markers replaced, it must be the real result.
  const std::wstring markers[] = {L"\xE000", L"\xE001", L"\xE002"};
  for (const std::wstring& text : {pattern, values[0], values[1], values[2]}) {
    if (text.find_first_of(L"\xE000\xE001\xE002") != std::wstring::npos) return 0;
  }
  const std::wstring marked = pontis::FormatText(pattern, {markers[0], markers[1], markers[2]});

  // What is left of the pattern outside the places: "%%" as "%", other text as it is.
  std::wstring expected;
  std::size_t places = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == L'%' && i + 1 < pattern.size() && (pattern[i + 1] == L's' || pattern[i + 1] == L'd')) {
      if (places < 3) expected += markers[places];
      ++places;
      ++i;
    } else if (pattern[i] == L'%' && i + 1 < pattern.size() && pattern[i + 1] == L'%') {
      expected.push_back(L'%');
      ++i;
    } else {
      expected.push_back(pattern[i]);
    }
  }
  Check(marked == expected, "the places or the pattern's own text came out wrong");

  std::wstring filled;
  for (wchar_t c : marked) {
    if (c >= L'\xE000' && c <= L'\xE002') filled += values[c - L'\xE000'];
    else filled.push_back(c);
  }
  Check(pontis::FormatText(pattern, {values[0], values[1], values[2]}) == filled, "a value was not copied verbatim");
  Check(pontis::FormatText(pattern, {}) == pontis::FormatText(pattern, {L"", L"", L""}),
        "a place without a value is not empty");
  return 0;
}
