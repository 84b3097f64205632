// What the engine hands the host's report: the reporter taken from the rack, the steps of a
// run and a call written from the engine's record, the report path handed to a
// generation-3 runner, and the runner options the steps and the page name the run by.

#include <optional>
#include <string>
#include <utility>

#include "engine/CKelTest.h"
#include "engine/contracts/archeon_path.h"
#include "engine/contracts/rack_objects.h"
#include "engine/host_options.h"
#include "engine/run_rules.h"
#include "engine/trace/traced_host.h"
#include "reporting/report_steps.h"

namespace pontis {

ComPtr<ITestReport> CKelTest::GetReporter() {
  ComPtr<ITestReport> reporter;
  ComPtr<IUnknown> rack;
  if (FAILED(GetObject(rack.receive())) || !rack) return reporter;
  ComPtr<IObjectRack> objectRack;
  if (FAILED(QueryObjectRack(rack.get(), &objectRack))) return reporter;
  if (m_bTrace) TraceRack(&objectRack);
  GetRackObject(objectRack.get(), kTestReport, IID_ITestReport, &reporter);
  return reporter;
}

IDispatch* CKelTest::Self() noexcept { return static_cast<KELTest*>(this); }

HRESULT CKelTest::ForwardReportPath(long* pnRes) {
  if (m_nGeneration < 3) return S_OK;
  // Only a text is a report path.
  const std::optional<std::wstring> path = ReadTextOption(m_spOptions.get(), L"LastReportPath");
  RETURN_HR_IF(S_FALSE, !path);
  Bstr text(*path);
  return CallRunner([&] { return m_spRunner3->SetLastReportPath(text.get(), 0, pnRes); });
}

// Each step asks the rack for the reporter only once its properties are made.
bool CKelTest::ReportTestStep(long* eventId, long result) {
  const PropertyBag properties = TestStepProperties(Self(), m_bstrTestPath.view(), result);
  return properties && AddStep(GetReporter().get(), properties, eventId);
}

bool CKelTest::ReportIncompatibleStep(BSTR testPath) {
  if (m_nGeneration == 1) return true;
  const std::optional<std::wstring> runName = RunName();
  if (!runName) return false;
  const PropertyBag properties = IncompatibleStepProperties(BstrView(testPath), *runName);
  long eventId = 0;
  return properties && AddStep(GetReporter().get(), properties, &eventId);
}

bool CKelTest::ReportFunctionStep(bool started, long status, const std::wstring* errorText, CReportNode* node) {
  m_bFuncStartStep = started;
  // The ended step leaves the node the started one entered, whatever becomes of its event.
  CReportNode enteredNode = started ? CReportNode() : std::move(*node);
  FunctionStep step;
  step.started = started;
  step.functionName = m_bstrFuncName.view();
  step.returnValue = m_bstrReturnValue.view();
  step.status = status;
  step.errorText = errorText;
  const PropertyBag properties = FunctionStepProperties(Self(), step);
  if (!properties) return false;
  ComPtr<ITestReport> reporter = GetReporter();
  long eventId = 0;
  if (!AddStep(reporter.get(), properties, &eventId)) return false;
  if (started) node->Enter(std::move(reporter), eventId);
  return true;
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

}  // namespace pontis
