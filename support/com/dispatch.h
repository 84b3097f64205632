#pragma once
// IDispatch for the module's dual interfaces, driven by the module's type library.
//
// Invoke does not hand the call to ITypeInfo::Invoke: Wine's refuses [vararg] methods, and
// script engines pass variables by reference as VT_BYREF|VT_VARIANT also where a method
// declares a typed [out] parameter. The call is made here instead, on every platform alike:
//  - the trailing arguments of a [vararg] method become the elements of a one-dimensional
//    SAFEARRAY of VARIANT, in script order; an argument passed by reference stays a
//    reference (VT_BYREF|...) to the caller's variable, so writing through it reaches the
//    script; arguments passed by value are copied;
//  - typed [out] and [in,out] parameters accept a VT_BYREF|VT_VARIANT variable and write the
//    value back into it after a successful call (or the matching VT_BYREF|type directly);
//  - [out,retval] goes to the result; named arguments are matched by parameter position;
//  - a failing HRESULT with the thread's error information becomes DISP_E_EXCEPTION with
//    EXCEPINFO filled (scode = the HRESULT), which is how a script sees Err.Number and
//    Err.Description.

#include <oaidl.h>
#include <windows.h>

#include <initializer_list>

#include "support/com/hresult.h"
#include "support/module.h"

namespace pontis {

// Invokes member id of the dual interface iid, implemented by self (a pointer to that
// interface, whose vtable is called).
HRESULT InvokeDual(void* self, REFIID iid, DISPID id, REFIID riid, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) noexcept;

HRESULT GetIDsOfNamesDual(REFIID iid, REFIID riid, LPOLESTR* names, UINT count, DISPID* ids) noexcept;

HRESULT GetTypeInfoDual(REFIID iid, UINT index, ITypeInfo** info) noexcept;

// IDispatch of dual interface Dual with interface id *Iid.
template <class Dual, const IID* Iid>
class DispatchImpl : public Dual {
 public:
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    RETURN_IF_NULL_OUT(count);
    *count = 1;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
    return GetTypeInfoDual(*Iid, index, info);
  }
  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    return GetIDsOfNamesDual(*Iid, riid, names, count, ids);
  }
  STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* excepInfo, UINT* argErr) override {
    return InvokeDual(static_cast<Dual*>(this), *Iid, id, riid, flags, params, result, excepInfo, argErr);
  }
};

// The answer of ISupportErrorInfo::InterfaceSupportsErrorInfo for an object whose
// interfaces in the list report errors through the thread's error information.
inline HRESULT SupportsErrorInfo(REFIID riid, std::initializer_list<const IID*> iids) noexcept {
  for (const IID* iid : iids) {
    if (IsEqualIID(riid, *iid)) return S_OK;
  }
  return S_FALSE;
}

}  // namespace pontis
