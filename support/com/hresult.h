#pragma once
// HRESULT flow for the module: early returns, one call per line, and one wrapper that
// keeps C++ exceptions from crossing a COM interface.

#include <oaidl.h>
#include <windows.h>

#include <new>

#define RETURN_IF_FAILED(expr)              \
  do {                                      \
    const HRESULT hr_checked_ = (expr);     \
    if (FAILED(hr_checked_)) return hr_checked_; \
  } while (0)

#define RETURN_HR_IF(hr, condition) \
  do {                              \
    if (condition) return (hr);     \
  } while (0)

// These two failures never carry a message: the thread's error information is cleared.
#define RETURN_IF_NULL_ALLOC(ptr)                                                  \
  do {                                                                             \
    if ((ptr) == nullptr) return ::pontis::FailWithoutMessage(E_OUTOFMEMORY);      \
  } while (0)

#define RETURN_IF_NULL_OUT(ptr)                                                    \
  do {                                                                             \
    if ((ptr) == nullptr) return ::pontis::FailWithoutMessage(E_POINTER);          \
  } while (0)

namespace pontis {

// Error information of a call through the module's interfaces. A caller that reads the
// thread's error information after a failure must find this call's message, or none: never
// an earlier call's. A failure that comes without a message of the module therefore clears
// what the thread holds, also what a runner or host operation left there. A message set
// anywhere inside the call (error_info.h) is kept.
struct BoundaryState {
  bool enclosingMessage;  // a call around the enclosing one had set a message
  bool ownMessage;        // the enclosing call had set one when this one began
  // A call of its own (CNestedCallsApart): what the enclosing operation had set is kept
  // aside here (with a reference) and given back when this call leaves.
  bool apart;
  IErrorInfo* outerMessage;
};
BoundaryState EnterBoundary() noexcept;
HRESULT LeaveBoundary(const BoundaryState& state, HRESULT hr) noexcept;

// An operation that waits (on a runner or host call, or dispatching window messages) lets
// the host call into the module again meanwhile. Opened by the operation inside its own
// boundary, this scope makes every call that enters the module at the operation's level a
// call of its own until the scope ends: its message is reported to its own caller only, and
// the operation neither takes it for its own nor loses its own message to it.
class CNestedCallsApart {
 public:
  CNestedCallsApart() noexcept;
  ~CNestedCallsApart();
  CNestedCallsApart(const CNestedCallsApart&) = delete;
  CNestedCallsApart& operator=(const CNestedCallsApart&) = delete;

 private:
  int previous_;
};

// Returns hr, clearing the thread's error information unless the current call has set a
// message of its own.
HRESULT FailWithoutMessage(HRESULT hr) noexcept;

// Runs the body of an exported method. Allocation failure becomes E_OUTOFMEMORY and any
// other exception E_FAIL, so that nothing thrown inside reaches the caller; a failure
// without a message leaves no error information.
template <class Body>
HRESULT ComBoundary(Body&& body) noexcept {
  const BoundaryState state = EnterBoundary();
  HRESULT hr = S_OK;
  try {
    hr = body();
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  } catch (...) {
    hr = E_FAIL;
  }
  return LeaveBoundary(state, hr);
}

}  // namespace pontis
