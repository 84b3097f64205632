/*
 * Reads a named host option as a number or a text, giving nullopt when there is no options object,
 * the host's call fails or the value has another type.
 */
#include "engine/host_options.h"

#include "support/com/owners.h"

namespace pontis {

std::optional<long> ReadIntegerOption(ITestOptions* options, const wchar_t* name) {
  if (!options) return std::nullopt;
  Bstr group(L"");
  Bstr optionName(name);
  Variant value;
  if (FAILED(options->GetOption(group.get(), optionName.get(), value.receive(), 0, 0))) return std::nullopt;
  // Nothing is converted: a text "5" gives nullopt, while a VT_I2 of 5 is widened to long.
  switch (value.type()) {
    case VT_I4:
      return V_I4(value.get());
    case VT_I2:
      return static_cast<long>(V_I2(value.get()));
    default:
      return std::nullopt;
  }
}

std::optional<std::wstring> ReadTextOption(ITestOptions* options, const wchar_t* name) {
  if (!options) return std::nullopt;
  Bstr group(L"");
  Bstr optionName(name);
  Variant value;
  if (FAILED(options->GetOption(group.get(), optionName.get(), value.receive(), 0, 0))) return std::nullopt;
  if (value.type() != VT_BSTR) return std::nullopt;
  return std::wstring(BstrView(V_BSTR(value.get())));
}

}  // namespace pontis
