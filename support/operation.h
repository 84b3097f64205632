#pragma once
// One frame for the operations a host, a script or a page calls on the module's objects:
// the operation's trace (its begin and end lines, support/trace.h), the COM boundary that
// keeps exceptions and stale messages from the caller (support/com/hresult.h) and, for an
// object whose operations must not run inside one another, its guard: the refusal of a
// call that comes in while another is in progress, and the scope of the operation.

#include <windows.h>

#include <string>
#include <utility>

#include "support/com/hresult.h"
#include "support/trace.h"

namespace pontis {

// A guard has Refuse() (a failure, with its message, while the object is busy; S_OK
// otherwise) and Open() (an object held for the operation's length). This one has neither.
struct NoGuard {
  HRESULT Refuse() const noexcept { return S_OK; }
  int Open() const noexcept { return 0; }
};

// Runs body (HRESULT()) inside the frame. arguments gives the begin line's text and
// result(hr) the end line's (std::wstring), both asked only while the object traces.
template <class Guard, class Arguments, class Body, class Result>
HRESULT RunOperation(bool trace, const wchar_t* name, Guard&& guard, Arguments&& arguments, Body&& body,
                     Result&& result) {
  TracedOperation traced(trace, name, std::forward<Arguments>(arguments));
  const HRESULT hr = ComBoundary([&]() -> HRESULT {
    RETURN_IF_FAILED(guard.Refuse());
    const auto scope = guard.Open();
    static_cast<void>(scope);
    return body();
  });
  return traced.End(hr, [&] { return result(hr); });
}

// The same with an end line that shows nothing beyond the HRESULT.
template <class Guard, class Arguments, class Body>
HRESULT RunOperation(bool trace, const wchar_t* name, Guard&& guard, Arguments&& arguments, Body&& body) {
  return RunOperation(trace, name, std::forward<Guard>(guard), std::forward<Arguments>(arguments),
                      std::forward<Body>(body), [](HRESULT) { return std::wstring(); });
}

}  // namespace pontis
