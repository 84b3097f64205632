// The steps a test run and a function call leave in the host's report.

#include <optional>
#include <string>
#include <utility>

#include "engine/CKelTest.h"
#include "engine/contracts/archeon_path.h"
#include "engine/contracts/result_codes.h"
#include "engine/run_rules.h"
#include "engine/runner_option_scope.h"
#include "support/resource_ids.h"
#include "reporting/property_bag.h"
#include "reporting/report_scopes.h"
#include "reporting/snapshot_page.h"
#include "support/module.h"
#include "support/text_format.h"

namespace pontis {
namespace {

const wchar_t kViewType[] = L"Sell.Explorer.2";

}  // namespace

Variant CKelTest::SelfAsDispatch() {
  Variant self;
  V_VT(self.get()) = VT_DISPATCH;
  V_DISPATCH(self.get()) = static_cast<KELTest*>(this);
  V_DISPATCH(self.get())->AddRef();
  return self;
}

bool CKelTest::AddUserEvent(ITestReport* reporter, IDispatch* properties, long* eventId) {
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
  if (result == kRunPassed) {
    bag.SetLong(L"Status", kReportStatusPassed);
  } else if (result == kRunFailed || result == kRunStopped) {
    bag.SetLong(L"Status", kReportStatusFailed);
  }
  SetStepIcon(bag, IDI_TEST_STEP);
  return AddUserEvent(GetReporter().get(), bag.get(), eventId);
}

std::optional<std::wstring> CKelTest::ReadRunnerOption(const wchar_t* name) {
  if (!m_spRunner) return std::nullopt;
  Bstr option(name);
  Bstr value;
  long rc = 0;
  const HRESULT hr = CallRunner([&] { return m_spRunner->GetRunnerOption(option.get(), value.receive(), 0, &rc); });
  if (RunnerCallFailed(hr, rc)) return std::nullopt;
  return value.str();
}

std::optional<std::wstring> CKelTest::RunName() {
  if (IsArcheonItemPath(m_bstrTestPath.view())) return ReadRunnerOption(L"db_run_name");
  std::optional<std::wstring> resultsFolder = ReadRunnerOption(L"verify_dir");
  if (!resultsFolder) return std::nullopt;
  return AfterLastBackslash(*resultsFolder);
}

bool CKelTest::WriteIncompatibleReportStep(BSTR testPath) {
  if (m_nGeneration == 1) return true;
  const std::optional<std::wstring> runName = RunName();
  if (!runName) return false;
  const std::wstring folder = std::wstring(BstrView(testPath)) + L"\\" + *runName;

  PropertyBag bag;
  if (FAILED(PropertyBag::Create(&bag))) return false;
  bag.SetText(L"StepPlainTxt", FormatText(LoadText(IDS_REPORT_NEEDS_LATER_KOVRIN), {folder}));
  bag.SetText(L"NodeName", LoadText(IDS_INCOMPATIBLE_REPORT_VERSION));
  bag.SetText(L"ViewType", kViewType);
  bag.SetLong(L"Status", kReportStatusDone);
  SetStepIcon(bag, IDI_TEST_STEP);
  long eventId = 0;
  return AddUserEvent(GetReporter().get(), bag.get(), &eventId);
}

bool CKelTest::WriteFunctionStep(bool started, long status, const std::wstring* errorText, CReportNode* node) {
  m_bFuncStartStep = started;
  // The ended step leaves the node the started one entered, whatever becomes of its event.
  CReportNode enteredNode = started ? CReportNode() : std::move(*node);

  const std::wstring name = m_bstrFuncName.str();
  std::wstring plain;
  std::wstring html;
  std::wstring node_name;
  if (started) {
    plain = FormatText(LoadText(IDS_FUNCTION_NAMED_STARTED), {name});
    html = LoadText(IDS_FUNCTION_STARTED);
    node_name = FormatText(LoadText(IDS_START_KOVRIN_FUNCTION), {name});
  } else {
    plain = FormatText(LoadText(IDS_FUNCTION_ENDED_RETURN_VALUE), {name, m_bstrReturnValue.view()});
    // The message's own markup stays; the values put into it are escaped.
    html = FormatText(LoadText(IDS_FUNCTION_ENDED_HTML), {EscapeHtml(name)});
    if (errorText) {
      plain += L"\n" + *errorText + L"\n";
      html += L"<br><font color=red>" + EscapeHtml(*errorText) + L"</font>";
    }
    node_name = LoadText(IDS_KOVRIN_FUNCTION_RESULTS);
  }

  PropertyBag bag;
  if (FAILED(PropertyBag::Create(&bag))) return false;
  if (!started) {
    bag.Add(L"ReporterDispatch", SelfAsDispatch());
    bag.Set(L"ForceSaveSnapShot", Variant::FromBool(true));
  }
  bag.SetText(L"StepInfo", plain);
  bag.SetText(L"StepHtmlInfo", html);
  bag.SetText(L"NodeName", node_name);
  bag.SetText(L"ViewType", kViewType);
  bag.SetLong(L"Status", status);
  SetStepIcon(bag, IDI_FUNCTION_STEP);

  ComPtr<ITestReport> reporter = GetReporter();
  long eventId = 0;
  if (!AddUserEvent(reporter.get(), bag.get(), &eventId)) return false;
  if (started) node->Enter(std::move(reporter), eventId);
  return true;
}

}  // namespace pontis
