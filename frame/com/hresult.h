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

#define RETURN_IF_NULL_ALLOC(ptr) RETURN_HR_IF(E_OUTOFMEMORY, (ptr) == nullptr)

#define RETURN_IF_NULL_OUT(ptr) RETURN_HR_IF(E_POINTER, (ptr) == nullptr)

namespace pontis {

// Runs the body of an exported method. Allocation failure becomes E_OUTOFMEMORY and any
// other exception E_FAIL, so that nothing thrown inside reaches the caller.
template <class Body>
HRESULT ComBoundary(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

}  // namespace pontis
