// libFuzzer target for comparing the runner's loaded add-ins with those an item needs.
// Input fields: the loaded list, then the required list.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <set>
#include <string>

#include "engine/run_rules.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) pontis::fuzz::Fail("addins_fuzzer", what);
}

// ASCII letters with their case swapped: the comparison must not see the difference.
std::wstring SwapCase(std::wstring text) {
  for (wchar_t& c : text) {
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    else if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return text;
}

void CheckSet(const std::wstring& list, const std::set<std::wstring>& tokens) {
  std::wstring joined = L",";
  for (const std::wstring& token : tokens) {
    Check(!token.empty(), "an empty token");
    Check(token.find(L',') == std::wstring::npos, "a token holds a comma");
    Check(list.size() >= token.size(), "a token longer than its list");
    for (wchar_t c : token) Check(!(c >= L'a' && c <= L'z'), "a token is not upper-cased");
    joined.append(token).append(L",");
  }
  // Commas at both ends keep the tokens' own blanks from the trimming of the whole text.
  Check(pontis::AddinSet(joined) == tokens, "the tokens joined again give other tokens");
  Check(pontis::AddinSet(SwapCase(list)) == tokens, "the case of the list changed its tokens");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pontis::fuzz::FieldReader input(data, size);
  const std::wstring loaded = input.Next();
  const std::wstring required = input.Next();

  const std::set<std::wstring> loadedSet = pontis::AddinSet(loaded);
  const std::set<std::wstring> requiredSet = pontis::AddinSet(required);
  CheckSet(loaded, loadedSet);
  CheckSet(required, requiredSet);

  const pontis::AddinComparison result = pontis::CompareAddins(loaded, required);
  const bool allThere = std::includes(loadedSet.begin(), loadedSet.end(), requiredSet.begin(), requiredSet.end());
  Check(result.missing == !allThere, "missing does not tell whether a required add-in is not loaded");
  if (!result.missing) {
    std::set<std::wstring> extra;
    std::set_difference(loadedSet.begin(), loadedSet.end(), requiredSet.begin(), requiredSet.end(),
                        std::inserter(extra, extra.end()));
    Check(result.extra == extra, "extra is not the loaded add-ins the item does not need");
  }
  Check(pontis::CompareAddins(SwapCase(loaded), required).missing == result.missing, "the comparison saw case");

  const pontis::AddinComparison self = pontis::CompareAddins(loaded, loaded);
  Check(!self.missing && self.extra.empty(), "a list compared with itself differs");
  return 0;
}
