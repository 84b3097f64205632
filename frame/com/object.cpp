/*
 * Looks up a requested interface in a null-terminated table and returns it with a reference added.
 */
#include "frame/com/object.h"

namespace pontis {

HRESULT QueryFromTable(void* self, const InterfaceEntry* table, REFIID riid, void** out) noexcept {
  RETURN_IF_NULL_OUT(out);
  *out = nullptr;
  // IUnknown must give one pointer per object, so the first entry answers it.
  if (IsEqualIID(riid, IID_IUnknown)) {
    *out = table[0].cast(self);
  } else {
    for (const InterfaceEntry* entry = table; entry->iid; ++entry) {
      if (IsEqualIID(riid, *entry->iid)) {
        *out = entry->cast(self);
        break;
      }
    }
  }
  if (!*out) return E_NOINTERFACE;
  static_cast<IUnknown*>(*out)->AddRef();
  return S_OK;
}

}  // namespace pontis
