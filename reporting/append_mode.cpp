// How a generation-3 runner's results meet the host's report: the report path handed to
// the runner, the reporter's append mode paused around the runner's work, and the final
// status of the test's event.

#include "engine/CKelTest.h"

namespace pontis {
namespace {

constexpr long kEventPassed = 0;
constexpr long kEventFailed = 1;
constexpr long kRcNotATest = -10450;

}  // namespace

ComPtr<ITestReport> CKelTest::GetReporter() {
  ComPtr<ITestReport> reporter;
  ComPtr<IUnknown> rack;
  if (FAILED(GetObject(rack.receive())) || !rack) return reporter;
  ComPtr<IObjectRack> objectRack;
  if (FAILED(rack.query(IID_IObjectRack, &objectRack)) || !objectRack) return reporter;
  if (FAILED(objectRack->GetRackObject(kTestReport, IID_ITestReport, reporter.receive_void()))) reporter.reset();
  return reporter;
}

HRESULT CKelTest::ForwardReportPath(long* pnRes) {
  if (m_nGeneration < 3) return S_OK;
  RETURN_HR_IF(E_FAIL, !m_spOptions);
  Bstr group(L"");
  Bstr name(L"LastReportPath");
  Variant path;
  const HRESULT hr = m_spOptions->GetOption(group.get(), name.get(), path.receive(), 0, 0);
  if (FAILED(hr) || path.type() != VT_BSTR) return hr;
  return m_spRunner3->SetLastReportPath(V_BSTR(path.get()), 0, pnRes);
}

bool CKelTest::SetAppendMode(bool pause) {
  ComPtr<ITestReport> reporter = GetReporter();
  if (!reporter) return false;
  Bstr type(pause ? L"PauseAppendMode" : L"RestartAppendMode");
  long eventId = 0;
  return reporter->AddEvent(type.get(), nullptr, 0, &eventId) == S_OK;
}

void CKelTest::UpdateTestEventStatus(long eventId, long result) {
  ComPtr<ITestReport> reporter = GetReporter();
  if (!reporter) return;
  if (result == 0) {
    reporter->SetEventStatus(eventId, kEventPassed);
  } else if (result == -1 || result == -2 || result == kRcNotATest) {
    reporter->SetEventStatus(eventId, kEventFailed);
  }
}

}  // namespace pontis
