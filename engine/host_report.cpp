// What the engine hands the host's report: the reporter taken from the rack, the steps of a
// run and a call written from the engine's record, the report path handed to a
// generation-3 runner, and the runner options the steps and the page name the run by.

#include <optional>
#include <string>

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

bool CKelTest::ReportTestStep(long* eventId, long result) {
  return WriteTestStep(GetReporter().get(), Self(), m_bstrTestPath.view(), result, eventId);
}

bool CKelTest::ReportIncompatibleStep(BSTR testPath) {
  if (m_nGeneration == 1) return true;
  const std::optional<std::wstring> runName = RunName();
  if (!runName) return false;
  return WriteIncompatibleReportStep(GetReporter().get(), BstrView(testPath), *runName);
}

bool CKelTest::ReportFunctionStep(bool started, long status, const std::wstring* errorText, CReportNode* node) {
  m_bFuncStartStep = started;
  FunctionStep step;
  step.started = started;
  step.functionName = m_bstrFuncName.view();
  step.returnValue = m_bstrReturnValue.view();
  step.status = status;
  step.errorText = errorText;
  return WriteFunctionStep(GetReporter().get(), Self(), step, node);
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
