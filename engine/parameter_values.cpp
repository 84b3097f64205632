/*
 * Turns one VARIANT into text: a by-reference VARIANT is followed one level, a BSTR is copied
 * directly, and other types are converted into a temporary, leaving the caller's value unchanged.
 */
#include "engine/parameter_values.h"

#include "support/com/owners.h"

namespace pontis {

std::wstring ValueText(const VARIANT& value) {
  const VARIANT* source = &value;
  if (V_VT(source) == (VT_BYREF | VT_VARIANT) && V_VARIANTREF(source)) source = V_VARIANTREF(source);
  if (V_VT(source) == VT_BSTR) return std::wstring(BstrView(V_BSTR(source)));
  Variant text;
  if (FAILED(VariantChangeType(text.get(), const_cast<VARIANT*>(source), 0, VT_BSTR))) return std::wstring();
  return std::wstring(BstrView(V_BSTR(text.get())));
}

}  // namespace pontis
