// How a generation-3 runner's results meet the host's report: the report path handed to
// the runner, the reporter's append mode paused around the runner's work, and the final
// status of the test's event.

#include "engine/CKelTest.h"
#include "engine/contracts/rack_objects.h"
#include "engine/contracts/result_codes.h"
#include "engine/trace/traced_host.h"
#include "engine/host_options.h"
#include "reporting/report_scopes.h"

#include <optional>
#include <string>
#include <utility>

namespace pontis {

// A null pointer is the one sign of failure here, whether the host object, its rack or the report
// in it can't be had, so callers test the pointer. The rack is asked afresh on each call and
// nothing is cached.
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

HRESULT CKelTest::ForwardReportPath(long* pnRes) {
  // Earlier generations get no path: the answer is S_OK and *pnRes keeps the caller's value. It
  // also stays untouched on the S_FALSE below, when the option holds no text.
  if (m_nGeneration < 3) return S_OK;
  // Only a text is a report path.
  const std::optional<std::wstring> path = ReadTextOption(m_spOptions.get(), L"LastReportPath");
  RETURN_HR_IF(S_FALSE, !path);
  Bstr text(*path);
  return CallRunner([&] { return m_spRunner3->SetLastReportPath(text.get(), 0, pnRes); });
}

bool SendAppendModeEvent(ITestReport* reporter, bool pause) noexcept {
  if (!reporter) return false;
  BSTR type = SysAllocString(pause ? L"PauseAppendMode" : L"RestartAppendMode");
  if (!type) return false;
  long eventId = 0;
  // Only S_OK counts as accepted; another success code such as S_FALSE gives false.
  const HRESULT hr = reporter->AddEvent(type, nullptr, 0, &eventId);
  SysFreeString(type);
  return hr == S_OK;
}

void CAppendModePause::Pause(ComPtr<ITestReport> reporter) noexcept {
  // An earlier pause is ended first, otherwise its reporter would lose its only reference here and
  // never get the restart event.
  Restart();
  reporter_ = std::move(reporter);
  SendAppendModeEvent(reporter_.get(), true);
}

void CAppendModePause::Restart() noexcept {
  if (!reporter_) return;
  // The member is emptied before the call, so a second Restart, such as the destructor's, finds
  // nothing to send.
  ComPtr<ITestReport> reporter = std::move(reporter_);
  SendAppendModeEvent(reporter.get(), false);
}

void CReportNode::Enter(ComPtr<ITestReport> reporter, long eventId) noexcept {
  Leave();
  if (!reporter) return;
  long value = 0;
  // The reference is kept only after a successful EnterNode, so Leave never sends a LeaveNode
  // without a matching entry.
  if (SUCCEEDED(reporter->EnterNode(eventId, &value))) reporter_ = std::move(reporter);
}

void CReportNode::Leave() noexcept {
  if (!reporter_) return;
  ComPtr<ITestReport> reporter = std::move(reporter_);
  long value = 0;
  reporter->LeaveNode(&value);
}

void CKelTest::UpdateTestEventStatus(long eventId, long result) {
  ComPtr<ITestReport> reporter = GetReporter();
  if (!reporter) return;
  // Any other result leaves the event's status as it was. A wrong script kind counts as failed
  // here, though WriteTestStep sets no status for it.
  if (result == kRunPassed) {
    reporter->SetEventStatus(eventId, kReportStatusPassed);
  } else if (result == kRunFailed || result == kRunStopped || result == kRunnerRcWrongScriptKind) {
    reporter->SetEventStatus(eventId, kReportStatusFailed);
  }
}

}  // namespace pontis
