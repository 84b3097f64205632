/*
 * Renders report entries as indented text, one line from FormatTreeLine for each; an empty list
 * gives an empty string.
 */
#include "standins/host_dll/report_tree.h"

namespace pontis::standins {

std::wstring FormatTreeLine(const TreeEntry& entry) {
  // Depth 2 gives four blanks; a negative depth counts as 0.
  std::wstring line(static_cast<size_t>(entry.depth > 0 ? entry.depth : 0) * 2, L' ');
  line += entry.type;
  if (entry.node_name) line += L" \"" + *entry.node_name + L"\"";
  if (entry.status) line += L" status " + *entry.status;
  if (entry.final_status) {
    // The comma appears only when a status precedes it.
    line += entry.status ? L", final status " : L" final status ";
    line += std::to_wstring(*entry.final_status);
  }
  return line;
}

std::wstring FormatReportTree(const std::vector<TreeEntry>& entries) {
  std::wstring tree;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) tree += L'\n';
    tree += FormatTreeLine(entries[i]);
  }
  return tree;
}

}  // namespace pontis::standins
