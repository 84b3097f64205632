/*
 * Fills a scripting dictionary through late-bound IDispatch calls, so that a report step's
 * properties can be handed to the host as one object. Create must succeed first; until then each
 * write is dropped without a sign. The writers all end in Call, which looks up the member by name
 * and builds its arguments, and they discard its result.
 */
#include "reporting/property_bag.h"

#include "support/com/hresult.h"
#include "support/module.h"

namespace pontis {
namespace {

// IDictionary of the scripting runtime.
const IID IID_IDictionary = {0x42C642C1, 0x97E1, 0x11CF, {0x97, 0x8F, 0x00, 0xA0, 0x24, 0x63, 0xE0, 0x6F}};
constexpr DWORD kServerContexts = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;  // 21

}  // namespace

HRESULT PropertyBag::Create(PropertyBag* bag) {
  CLSID clsid{};
  RETURN_IF_FAILED(CLSIDFromProgID(L"Scripting.Dictionary", &clsid));
  return CoCreateInstance(clsid, nullptr, kServerContexts, IID_IDictionary, bag->dictionary_.receive_void());
}

HRESULT PropertyBag::Call(const wchar_t* member, WORD flags, std::wstring_view key, VARIANT* value,
                          VARIANT* result) {
  RETURN_HR_IF(E_POINTER, !dictionary_);
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(member)};
  RETURN_IF_FAILED(dictionary_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
  // Owns the key's text until Invoke returns; args below holds plain copies of the VARIANTs, which
  // are not cleared.
  Variant keyValue = Variant::FromText(key);
  // Arguments in reverse order: the item (when there is one) comes last.
  VARIANT args[2];
  // Setting an item gives args[0] = value, args[1] = key and count 2; Exists passes only the key,
  // with count 1.
  UINT count = 0;
  if (value) args[count++] = *value;
  args[count++] = *keyValue.get();
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params{args, nullptr, count, 0};
  // Automation requires the new value of a property put to be named DISPID_PROPERTYPUT. The name
  // applies to args[0], which is why the value must stand first.
  if (flags == DISPATCH_PROPERTYPUT) {
    params.rgdispidNamedArgs = &put;
    params.cNamedArgs = 1;
  }
  return dictionary_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr, nullptr);
}

void PropertyBag::Set(std::wstring_view key, Variant value) {
  try {
    Variant exists;
    // A failed Exists is treated as an absent key and goes on to Add.
    if (SUCCEEDED(Call(L"Exists", DISPATCH_METHOD, key, nullptr, exists.get())) && exists.type() == VT_BOOL &&
        V_BOOL(exists.get()) != VARIANT_FALSE) {
      Call(L"Item", DISPATCH_PROPERTYPUT, key, value.get(), nullptr);
    } else {
      Call(L"Add", DISPATCH_METHOD, key, value.get(), nullptr);
    }
  } catch (...) {
  }
}

void PropertyBag::SetText(std::wstring_view key, std::wstring_view text) {
  // Building the variant can throw before Set is entered, outside the reach of Set's own handler.
  try {
    Set(key, Variant::FromText(text));
  } catch (...) {
  }
}

void PropertyBag::SetLong(std::wstring_view key, long value) { Set(key, Variant::FromLong(value)); }

// With a key already present the dictionary refuses the Add and the old item stays, unlike with
// Set.
void PropertyBag::Add(std::wstring_view key, Variant value) {
  try {
    Call(L"Add", DISPATCH_METHOD, key, value.get(), nullptr);
  } catch (...) {
  }
}

void SetStepIcon(PropertyBag& bag, long icon) {
  bag.SetText(L"DllPAth", ModulePathForIcons());
  bag.SetLong(L"DllIconIndex", icon);
  bag.SetLong(L"DllIconSelIndex", icon);
}

}  // namespace pontis
