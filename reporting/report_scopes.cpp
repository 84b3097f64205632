// The host reporter's append mode paused around the runner's work, and report nodes entered
// and left, as scope objects.

#include "reporting/report_scopes.h"

#include <utility>

namespace pontis {

bool SendAppendModeEvent(ITestReport* reporter, bool pause) noexcept {
  if (!reporter) return false;
  BSTR type = SysAllocString(pause ? L"PauseAppendMode" : L"RestartAppendMode");
  if (!type) return false;
  long eventId = 0;
  const HRESULT hr = reporter->AddEvent(type, nullptr, 0, &eventId);
  SysFreeString(type);
  return hr == S_OK;
}

void CAppendModePause::Pause(ComPtr<ITestReport> reporter) noexcept {
  Restart();
  reporter_ = std::move(reporter);
  SendAppendModeEvent(reporter_.get(), true);
}

void CAppendModePause::Restart() noexcept {
  if (!reporter_) return;
  ComPtr<ITestReport> reporter = std::move(reporter_);
  SendAppendModeEvent(reporter.get(), false);
}

void CReportNode::Enter(ComPtr<ITestReport> reporter, long eventId) noexcept {
  Leave();
  if (!reporter) return;
  long value = 0;
  if (SUCCEEDED(reporter->EnterNode(eventId, &value))) reporter_ = std::move(reporter);
}

void CReportNode::Leave() noexcept {
  if (!reporter_) return;
  ComPtr<ITestReport> reporter = std::move(reporter_);
  long value = 0;
  reporter->LeaveNode(&value);
}

}  // namespace pontis
