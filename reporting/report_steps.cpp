// The steps a test run leaves in the host's report.

#include <string>

#include "engine/CKelTest.h"
#include "engine/archeon_path.h"
#include "engine/run_rules.h"
#include "frame/module.h"
#include "frame/resource.h"
#include "reporting/property_bag.h"
#include "support/text_format.h"

namespace pontis {
namespace {

const wchar_t kViewType[] = L"Sell.Explorer.2";
constexpr long kStatusPassed = 0;
constexpr long kStatusFailed = 1;
constexpr long kStatusDone = 2;

}  // namespace


Variant CKelTest::SelfAsDispatch() {
  Variant self;
  V_VT(self.get()) = VT_DISPATCH;
  V_DISPATCH(self.get()) = static_cast<KELTest*>(this);
  V_DISPATCH(self.get())->AddRef();
  return self;
}

bool CKelTest::AddUserEvent(IDispatch* properties, long* eventId) {
  ComPtr<ITestReport> reporter = GetReporter();
  if (!reporter) return false;
  Bstr type(L"User");
  return reporter->AddEvent(type.get(), properties, 0, eventId) >= 0;
}

bool CKelTest::WriteTestStep(long* eventId, long result) {
  PropertyBag bag;
  if (FAILED(PropertyBag::Create(&bag))) return false;
  bag.Add(L"ReporterDispatch", SelfAsDispatch());
  bag.SetText(L"ViewType", kViewType);
  bag.Set(L"ForceSaveSnapShot", Variant::FromBool(true));
  bag.SetText(L"StepPlainTxt", LoadText(IDS_CALL_TO_KOVRIN) + L" " + LoadText(IDS_TEST) + L"\n" + m_bstrTestPath.str());
  bag.SetText(L"NodeName", LoadText(IDS_RUN_KOVRIN_TEST));
  if (result == 0) {
    bag.SetLong(L"Status", kStatusPassed);
  } else if (result == -1 || result == -2) {
    bag.SetLong(L"Status", kStatusFailed);
  }
  SetStepIcon(bag, IDI_TEST_STEP);
  return AddUserEvent(bag.get(), eventId);
}

bool CKelTest::WriteIncompatibleReportStep(BSTR testPath) {
  if (m_nGeneration == 1) return true;
  Bstr option(IsArcheonItemPath(m_bstrTestPath.view()) ? L"db_run_name" : L"verify_dir");
  Bstr value;
  long rc = 0;
  const HRESULT hr = m_spRunner->GetRunnerOption(option.get(), value.receive(), 0, &rc);
  if (FAILED(hr) || rc != 0) return false;
  const std::wstring resultsName =
      option.view() == L"verify_dir" ? AfterLastBackslash(value.view()) : value.str();
  const std::wstring folder = std::wstring(BstrView(testPath)) + L"\\" + resultsName;

  PropertyBag bag;
  if (FAILED(PropertyBag::Create(&bag))) return false;
  bag.SetText(L"StepPlainTxt", FormatText(LoadText(IDS_REPORT_NEEDS_LATER_KOVRIN), {folder}));
  bag.SetText(L"NodeName", LoadText(IDS_INCOMPATIBLE_REPORT_VERSION));
  bag.SetText(L"ViewType", kViewType);
  bag.SetLong(L"Status", kStatusDone);
  SetStepIcon(bag, IDI_TEST_STEP);
  long eventId = 0;
  return AddUserEvent(bag.get(), &eventId);
}

}  // namespace pontis
