#pragma once
// The host report as a script reads it: one line per event, in the order the events were
// added, indented two blanks for each EnterNode level open when the event was added.
//
//   User "Run Kovrin Test" status 0, final status 1
//   PauseAppendMode
//   User "Start Kovrin Function (f)" status 2
//     User "Kovrin Function Results" status 2

#include <optional>
#include <string>
#include <vector>

namespace pontis::standins {

struct TreeEntry {
  int depth = 0;
  std::wstring type;
  std::optional<std::wstring> node_name;     // the "NodeName" property
  std::optional<std::wstring> status;        // the "Status" property, as its text
  std::optional<long> final_status;          // the last SetEventStatus
};

std::wstring FormatTreeLine(const TreeEntry& entry);
// Lines joined by "\n", without a line end after the last one.
std::wstring FormatReportTree(const std::vector<TreeEntry>& entries);

}  // namespace pontis::standins
