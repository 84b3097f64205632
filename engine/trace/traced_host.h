#pragma once
// Traced views of the host's objects: every operation the module calls goes to the host
// unchanged and writes one trace line (support/trace.h) with its arguments, its HRESULT, what
// it handed back and how long it took. The rack's lookups hand out traced views of what they
// find (file locator, options, the frame rack, Archeon manager, report), and the Archeon
// manager a traced view of the host's open dialog. Passwords stand as "***". Installed only by
// an object that traces; what the module gives back to the host (the rack a GetObject hands
// out) stays the host's own object.

#include "engine/contracts/host.h"
#include "support/com/owners.h"

namespace pontis {

// Replaces *rack (when set) by a traced view of it. Out of memory leaves it as it was.
void TraceRack(ComPtr<IObjectRack>* rack) noexcept;

}  // namespace pontis
