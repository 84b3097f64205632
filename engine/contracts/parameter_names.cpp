/*
 * Cuts a tab-separated text into owned strings.
 */
#include "engine/contracts/parameter_names.h"

namespace pontis {

std::vector<std::wstring> SplitNames(std::wstring_view tabSeparated) {
  std::vector<std::wstring> names;
  if (tabSeparated.empty()) return names;
  for (;;) {
    const size_t tab = tabSeparated.find(L'\t');
    // Without a tab, tab is npos and substr takes the rest, so a trailing tab yields one last
    // empty name.
    names.emplace_back(tabSeparated.substr(0, tab));
    if (tab == std::wstring_view::npos) break;
    tabSeparated.remove_prefix(tab + 1);
  }
  return names;
}

}  // namespace pontis
