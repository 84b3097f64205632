#include "support/com/owners.h"

#include <new>

#include "support/com/guid_text.h"

namespace pontis {

Bstr::Bstr(std::wstring_view text) { assign(text); }

void Bstr::assign(std::wstring_view text) {
  // The copy is made before the old string is freed, so text may point into the current value, and
  // a throw leaves that value intact.
  BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!copy) throw std::bad_alloc();
  reset(copy);
}

Variant Variant::FromText(std::wstring_view text) {
  Variant v;
  BSTR b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!b) throw std::bad_alloc();
  // The type is set only once the allocation has succeeded; until then v stays VT_EMPTY and is
  // destroyed harmlessly by the throw.
  V_VT(&v.v_) = VT_BSTR;
  V_BSTR(&v.v_) = b;
  return v;
}

Variant Variant::FromLong(long value) noexcept {
  Variant v;
  V_VT(&v.v_) = VT_I4;
  V_I4(&v.v_) = value;
  return v;
}

Variant Variant::FromShort(short value) noexcept {
  Variant v;
  V_VT(&v.v_) = VT_I2;
  V_I2(&v.v_) = value;
  return v;
}

Variant Variant::FromBool(bool value) noexcept {
  Variant v;
  V_VT(&v.v_) = VT_BOOL;
  V_BOOL(&v.v_) = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

void Variant::reset(VARIANT* v) noexcept {
  VariantClear(&v_);
  v_ = *v;
  VariantInit(v);
}

SafeArray SafeArray::OfVariants(ULONG count) {
  SafeArray a;
  a.a_ = SafeArrayCreateVector(VT_VARIANT, 0, count);
  if (!a.a_) throw std::bad_alloc();
  return a;
}

VariantArrayAccess::VariantArrayAccess(SAFEARRAY* array) noexcept {
  if (!array) return;
  VARTYPE vt = VT_EMPTY;
  if (SafeArrayGetDim(array) != 1 || FAILED(SafeArrayGetVartype(array, &vt)) || vt != VT_VARIANT) {
    status_ = DISP_E_TYPEMISMATCH;
    return;
  }
  LONG lower = 0;
  LONG upper = -1;
  SafeArrayGetLBound(array, 1, &lower);
  SafeArrayGetUBound(array, 1, &upper);
  void* data = nullptr;
  status_ = SafeArrayAccessData(array, &data);
  if (FAILED(status_)) return;
  // Stored only after the lock succeeds, because the destructor unlocks whenever array_ is set.
  array_ = array;
  data_ = static_cast<VARIANT*>(data);
  // Bounds are inclusive: 2 to 5 gives 4 elements, and 0 to -1 gives none.
  size_ = upper >= lower ? static_cast<ULONG>(upper - lower + 1) : 0;
}

VariantArrayAccess::~VariantArrayAccess() {
  if (array_) SafeArrayUnaccessData(array_);
}

std::wstring GuidText(REFGUID guid) {
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

}  // namespace pontis
