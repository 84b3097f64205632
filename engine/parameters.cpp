// A host script's test parameters in the runner's forms: the encoded name/value text of a
// generation-2 or -3 runner, or the positional array of a generation-1 runner.

#include <string>

#include "engine/CKelTest.h"
#include "engine/contracts/parameter_names.h"
#include "engine/parameter_values.h"
#include "engine/run_rules.h"

namespace pontis {

std::wstring CKelTest::GetParameterNames(const std::wstring& testPath) {
  if (!m_spRunner) return kDefaultParameterNames;
  Bstr path(testPath);
  Bstr names;
  if (FAILED(CallRunner([&] { return m_spRunner->GetTestParams(path.get(), 0, names.receive()); }))) {
    return kDefaultParameterNames;
  }
  return names.str();
}

HRESULT CKelTest::EncodeTestParameters(const std::wstring& testPath, SAFEARRAY* params, Bstr* encoded, long* pairs) {
  VariantArrayAccess values(params);
  RETURN_IF_FAILED(values.status());
  const std::vector<std::wstring> names = SplitNames(GetParameterNames(testPath));
  std::wstring text;
  for (size_t i = 0; i < names.size(); ++i) {
    // Values beyond the test's parameters are dropped; missing ones are empty.
    const std::wstring value = i < values.size() ? ValueText(values[static_cast<ULONG>(i)]) : std::wstring();
    text += EncodeParameterPair(names[i], value);
  }
  encoded->assign(text);
  *pairs = static_cast<long>(names.size());
  return S_OK;
}

HRESULT CKelTest::BuildTestParameterArray(SAFEARRAY* params, Variant* array) {
  VariantArrayAccess values(params);
  RETURN_IF_FAILED(values.status());
  SafeArray strings = SafeArray::OfVariants(values.size());
  {
    VariantArrayAccess elements(strings.get());
    RETURN_IF_FAILED(elements.status());
    for (ULONG i = 0; i < values.size(); ++i) {
      Variant text = Variant::FromText(ValueText(values[i]));
      text.release(&elements[i]);
    }
  }
  V_VT(array->receive()) = VT_ARRAY | VT_VARIANT;
  V_ARRAY(array->get()) = strings.release();
  return S_OK;
}

}  // namespace pontis
