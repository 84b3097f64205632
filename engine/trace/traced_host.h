#pragma once
// Traced views of the host's objects: every operation the module calls goes to the host
// unchanged and writes one trace line (support/trace.h) with its arguments, its HRESULT, what
// it handed back and how long it took. The rack's lookups hand out traced views of what they
// find (file locator, options, the frame rack, Archeon manager, report); the Archeon manager's
// view is also the view of the host's open dialog, which the host's manager offers. Each
// lookup hands out a view of its own: COM identity (one IUnknown, every interface answering
// for the others) holds within a view, not between two lookups of one host object. A view
// never throws and reads nothing the module would not: what the host receives is the same
// with the trace on and off. Passwords stand as "***". Installed only by an object that
// traces; what the module gives back to the host (the rack a GetObject hands out) stays the
// host's own object.

#include "engine/contracts/host.h"
#include "support/com/owners.h"

namespace pontis {

// Replaces *rack (when set) by a traced view of it. Out of memory leaves it as it was.
void TraceRack(ComPtr<IObjectRack>* rack) noexcept;

}  // namespace pontis
