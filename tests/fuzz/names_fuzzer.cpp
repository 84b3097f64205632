// libFuzzer target for splitting the runner's tab-separated parameter names.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/contracts/parameter_names.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

// Checks a split by its properties; a failed check aborts, so later ones can rely on it. Tab-free
// names that join back to the text leave one possible split.
void Check(bool ok, const char* what) {
  if (!ok) pontis::fuzz::Fail("names_fuzzer", what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pontis::fuzz::FieldReader input(data, size);
  const std::wstring text = input.Next();
  const std::vector<std::wstring> names = pontis::SplitNames(text);

  // Joining cannot tell no names from one empty name, so the empty text is settled here, outside
  // the k+1 rule.
  if (text.empty()) {
    Check(names.empty(), "an empty text gave names");
    return 0;
  }
  // Empty names count: "a\t\tb" must give three, the middle one empty.
  Check(names.size() == pontis::fuzz::Count(text, L"\t") + 1, "k tabs did not give k+1 names");
  std::wstring joined;
  for (std::size_t i = 0; i < names.size(); ++i) {
    Check(names[i].find(L'\t') == std::wstring::npos, "a name holds a tab");
    // Goes by index, not by joined being empty, so a leading empty name keeps its tab.
    if (i > 0) joined.push_back(L'\t');
    joined += names[i];
  }
  Check(joined == text, "the names joined with tabs are not the text");
  return 0;
}
