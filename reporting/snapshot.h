#pragma once
// The page the host's report viewer shows for the engine's last test run or function call,
// written from the record the engine hands over (reporting/snapshot_page.h): what the run or
// call was, and what the engine read of the runner for it.

#include <string>

#include "reporting/snapshot_page.h"

namespace pontis {

// The texts of the string table the page shows.
SnapshotTexts LoadSnapshotTexts();

// Writes the page of values to path: UTF-8 without a byte-order mark, each line end CR LF,
// an existing file truncated. False when the file cannot be created or written.
bool WriteSnapshotPage(const std::wstring& path, const SnapshotValues& values);

}  // namespace pontis
