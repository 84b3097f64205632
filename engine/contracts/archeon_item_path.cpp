/*
 * Supplies the string-table root name to the resource-free prefix test.
 */
#include "engine/contracts/archeon_path.h"

#include "support/resource_ids.h"
#include "support/module.h"

namespace pontis {

// The name is loaded on every call; if empty, only "Subject" matches.
bool IsArcheonItemPath(std::wstring_view path) { return IsArcheonPath(path, LoadText(IDS_ARCHEON_ROOT)); }

}  // namespace pontis
