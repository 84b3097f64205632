// libFuzzer target for the encoded name/value text of a run's parameters, as the engine
// makes it for runners of generation 2 and 3: the runner's tab-separated names, each paired
// with the script's value of the same position (missing values empty, extra ones dropped).
// Input fields: the names text, then the values.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/contracts/parameter_names.h"
#include "engine/run_rules.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

constexpr std::wstring_view kMark = L"!$$@";

void Check(bool ok, const char* what) {
  if (!ok) pontis::fuzz::Fail("params_fuzzer", what);
}

struct Pair {
  std::wstring name;
  std::wstring value;
};

// Reads the text back, as a runner would: pairs of  mark name mark "value" . Unambiguous
// as long as no name or value holds the mark (the mark has no border, and the quotes stand
// between a value and the next mark).
bool Parse(std::wstring_view text, std::vector<Pair>* pairs) {
  while (!text.empty()) {
    if (text.substr(0, kMark.size()) != kMark) return false;
    text.remove_prefix(kMark.size());
    const std::size_t nameEnd = text.find(kMark);
    if (nameEnd == std::wstring_view::npos) return false;
    Pair pair{std::wstring(text.substr(0, nameEnd)), {}};
    text.remove_prefix(nameEnd + kMark.size());
    if (text.empty() || text[0] != L'"') return false;
    const std::size_t next = text.find(kMark);
    const std::wstring_view quoted = text.substr(0, next);
    if (quoted.size() < 2 || quoted.back() != L'"') return false;
    pair.value = std::wstring(quoted.substr(1, quoted.size() - 2));
    pairs->push_back(pair);
    text.remove_prefix(quoted.size());
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pontis::fuzz::FieldReader input(data, size);
  const std::vector<std::wstring> names = pontis::SplitNames(input.Next());
  std::vector<std::wstring> values;
  while (!input.AtEnd()) values.push_back(input.Next());

  std::wstring text;
  std::size_t expectedSize = 0;
  bool markInside = false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::wstring value = i < values.size() ? values[i] : std::wstring();
    const std::wstring pair = pontis::EncodeParameterPair(names[i], value);
    Check(pair.size() == names[i].size() + value.size() + 2 * kMark.size() + 2, "a pair has other characters");
    text += pair;
    expectedSize += pair.size();
    markInside = markInside || names[i].find(kMark) != std::wstring::npos || value.find(kMark) != std::wstring::npos;
  }
  Check(text.size() == expectedSize, "the pairs do not add up to the text");
  if (markInside) return 0;  // nothing is escaped, so such a text cannot be read back

  std::vector<Pair> pairs;
  Check(Parse(text, &pairs), "the encoded text does not read back");
  Check(pairs.size() == names.size(), "not one pair per name");
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    Check(pairs[i].name == names[i], "a name did not read back");
    Check(pairs[i].value == (i < values.size() ? values[i] : std::wstring()), "a value did not read back");
  }
  return 0;
}
