#pragma once
// HRESULT flow for the module: early returns, one call per line, and one wrapper that
// keeps C++ exceptions from crossing a COM interface.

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
};
BoundaryState EnterBoundary() noexcept;
HRESULT LeaveBoundary(const BoundaryState& state, HRESULT hr) noexcept;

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
