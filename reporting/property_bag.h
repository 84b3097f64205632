#pragma once
// The property dictionary of a report step: a scripting-runtime dictionary with string keys.

#include <oaidl.h>

#include <string_view>

#include "support/com/owners.h"

namespace pontis {

class PropertyBag {
 public:
  // Creates the dictionary ("Scripting.Dictionary", in-process, local or remote server).
  static HRESULT Create(PropertyBag* bag);

  // Adds the key, or replaces its item when the key is there. A failure is swallowed: the
  // step goes on with its other properties.
  void Set(std::wstring_view key, Variant value);
  void SetText(std::wstring_view key, std::wstring_view text);
  void SetLong(std::wstring_view key, long value);
  // Adds the key directly (the dictionary's Add).
  void Add(std::wstring_view key, Variant value);

  // The dictionary as the host takes it: its IDictionary interface, an IDispatch.
  IDispatch* get() const noexcept { return dictionary_.get(); }
  // False for a bag whose dictionary could not be made.
  explicit operator bool() const noexcept { return dictionary_.get() != nullptr; }

 private:
  HRESULT Call(const wchar_t* member, WORD flags, std::wstring_view key, VARIANT* value, VARIANT* result);
  ComPtr<IDispatch> dictionary_;
};

// The module's path and the icon (a resource id of the module) of a step.
void SetStepIcon(PropertyBag& bag, long icon);

}  // namespace pontis
