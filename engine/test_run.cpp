// A runner test run from a host script: locate, prepare the runner, open the test, prepare
// the run, hand over the parameters, start, poll until the end, and report.

#include <algorithm>
#include <iterator>
#include <string>

#include "engine/CDisableHooks.h"
#include "engine/CKelTest.h"
#include "engine/contracts/archeon_path.h"
#include "engine/contracts/result_codes.h"
#include "engine/host_options.h"
#include "engine/run_rules.h"
#include "engine/runner_option_scope.h"
#include "support/resource_ids.h"
#include "reporting/report_scopes.h"
#include "reporting/report_steps.h"
#include "support/clock.h"
#include "support/com/error_info.h"
#include "support/message_wait.h"
#include "support/operation.h"
#include "support/paths.h"
#include "support/trace.h"

namespace pontis {
namespace {

const wchar_t kInputChannelClass[] = L"HalonSinchroniLekabaltHodaot";
const wchar_t kInputChannelOpen[] = L"ZinorKnisaPatuach";
const wchar_t kInputChannelClosed[] = L"ZinorKnisaClosedByKelTest";

constexpr std::uint32_t kStatusPollPauseMs = 500;
// Failing status queries that do not say the runner is gone are asked again for at least
// this long (or the launch time-out, when that is longer) before the run is given up.
constexpr long long kFailingPollsRetriedMs = 10 * 1000;
constexpr long kStartFlagMinimized = 4;

bool HasTitle(HWND window, const wchar_t* title) {
  wchar_t text[64] = {};
  GetWindowTextW(window, text, static_cast<int>(std::size(text)));
  return wcscmp(text, title) == 0;
}

// Writes the result back to the host's variable when the run returns, on every path.
class ResultOut {
 public:
  explicit ResultOut(int* out) noexcept : out_(out), value_(*out) {}
  ResultOut(const ResultOut&) = delete;
  ResultOut& operator=(const ResultOut&) = delete;
  ~ResultOut() { *out_ = static_cast<int>(value_); }
  long* get() noexcept { return &value_; }

 private:
  int* out_;
  long value_;
};

}  // namespace

CDisableHooks::CDisableHooks() {
  HWND window = FindWindowW(kInputChannelClass, kInputChannelOpen);
  if (window && SetWindowTextW(window, kInputChannelClosed)) closed_ = window;
  if (CurrentTraceOn()) {
    WriteTraceLine(closed_ ? L"CloseInputChannel() -> closed" : L"CloseInputChannel() -> no open input channel");
  }
}

CDisableHooks::~CDisableHooks() {
  if (closed_ && IsWindow(closed_) && HasTitle(closed_, kInputChannelClosed)) {
    SetWindowTextW(closed_, kInputChannelOpen);
    if (CurrentTraceOn()) WriteTraceLine(L"OpenInputChannel() -> open again");
  }
}

CKelTest::CTestEventMark::~CTestEventMark() {
  if (!armed_) return;
  armed_ = false;
  try {
    SetTestEventStatus(engine_.GetReporter().get(), eventId_, kRunFailed);
  } catch (...) {
  }
}

void CKelTest::CTestEventMark::Arm(long eventId) noexcept {
  eventId_ = eventId;
  armed_ = true;
}

void CKelTest::CTestEventMark::Settle(long result) noexcept {
  if (!armed_) return;
  armed_ = false;
  if (result == kRunPassed) return;  // written as passed before the run
  try {
    SetTestEventStatus(engine_.GetReporter().get(), eventId_, result);
  } catch (...) {
  }
}

CKelTest::RunUndo::RunUndo(CKelTest& engine)
    : mismatchBreak(engine.m_spRunner.get(), engine.m_runnerAnswers), testEvent(engine) {}

STDMETHODIMP CKelTest::RunTest(BSTR bstrTestPath, BSTR bstrTestSet, SAFEARRAY* TestParams, int* pnRes) {
  RETURN_IF_NULL_OUT(pnRes);
  const auto arguments = [&] {
    return TraceList({TraceText(bstrTestPath), TraceText(bstrTestSet), TraceArray(TestParams)});
  };
  const auto run = [&] {
    bool runMinimized = true;
    if (auto minimized = ReadIntegerOption(m_spOptions.get(), L"RunKovrinMinimized")) runMinimized = *minimized != 0;
    ResultOut result(pnRes);
    return RunCore(bstrTestPath, runMinimized, false, bstrTestSet, TestParams, result.get());
  };
  return RunOperation(m_bTrace, L"RunTest", OperationGuard{*this}, arguments, run,
                      [&](HRESULT) { return L"result " + TraceNumber(*pnRes); });
}

STDMETHODIMP CKelTest::RunTestEx(BSTR bstrTestPath, BOOL bRunMinimized, BOOL bCloseApp, SAFEARRAY* TestParams,
                                 int* pnRes) {
  RETURN_IF_NULL_OUT(pnRes);
  const auto arguments = [&] {
    return TraceList(
        {TraceText(bstrTestPath), TraceNumber(bRunMinimized), TraceNumber(bCloseApp), TraceArray(TestParams)});
  };
  const auto run = [&] {
    ResultOut result(pnRes);
    return RunCore(bstrTestPath, IsAutomationTrue(bRunMinimized), IsAutomationTrue(bCloseApp), nullptr, TestParams,
                   result.get());
  };
  return RunOperation(m_bTrace, L"RunTestEx", OperationGuard{*this}, arguments, run,
                      [&](HRESULT) { return L"result " + TraceNumber(*pnRes); });
}

HRESULT CKelTest::RunCore(BSTR testPath, bool runMinimized, bool closeAfter, BSTR testSet, SAFEARRAY* params,
                          long* pnRes) {
  CRunnerEndedAtBound endedAtBound(*this);
  return endedAtBound.Outcome(RunSteps(testPath, runMinimized, closeAfter, testSet, params, pnRes), pnRes);
}

HRESULT CKelTest::RunSteps(BSTR testPath, bool runMinimized, bool closeAfter, BSTR testSet, SAFEARRAY* params,
                           long* pnRes) {
  if (NoRunnerEver()) return ReportMessage(IDS_CANNOT_START_KOVRIN);
  // A quit message the polls meet is the host's: posted again as the run returns.
  QuitMessageHold quit;
  CDisableHooks hooks;
  TakeScriptConnection();

  std::wstring located;
  bool onArcheon = false;
  RETURN_IF_FAILED(LocateItem(testPath, &located, &onArcheon));
  RETURN_IF_FAILED(PrepareRunner(located, runMinimized, onArcheon));
  RETURN_IF_FAILED(OpenTestForRun(located, testSet, onArcheon, pnRes));
  RETURN_IF_FAILED(PrepareRunForTest(located, testSet, onArcheon, pnRes));

  RunUndo undo(*this);
  m_nCallKind = 0;
  m_bstrTestPath.assign(located);
  RETURN_IF_FAILED(StartRun(located, runMinimized, params, undo, pnRes));

  std::wstring status;
  bool halted = false;
  const HRESULT polled = PollRunStatus(quit, &status, &halted);
  undo.mismatchBreak.Restore();
  if (FAILED(polled)) {
    // The runner stopped answering: the run ends as stopped, with the report closed.
    *pnRes = kRunStopped;
    return ReportMessage(IDS_TEST_RUN_FAILED, {}, polled);
  }
  RETURN_IF_FAILED(TakeRunOutcome(status, halted, pnRes));
  ReportRunOutcome(undo, testPath, *pnRes);
  if (closeAfter) ShutDownRunner();
  return S_OK;
}

HRESULT CKelTest::PrepareRunForTest(const std::wstring& located, BSTR testSet, bool onArcheon, long* pnRes) {
  // The results folder and the Archeon test id belong to the test the locator found.
  Bstr locatedPath(located);
  const HRESULT prepared = PrepareRun(locatedPath.get(), m_bstrResultsFolder, testSet, onArcheon, 1, pnRes);
  if (!RunnerCallFailed(prepared, *pnRes)) return S_OK;
  if (*pnRes == kRunnerRcResultsNotWritable) return ReportMessage(IDS_CANNOT_WRITE_RESULTS);
  if (*pnRes == kRunnerRcArcheonRunRefused) return ReportMessage(IDS_CANNOT_RUN_IN_ARCHEON);
  return E_FAIL;  // a message PrepareRun set itself (such as 149) stays
}

HRESULT CKelTest::StartRun(const std::wstring& located, bool runMinimized, SAFEARRAY* params, RunUndo& undo,
                           long* pnRes) {
  HRESULT started = S_OK;
  if (m_nGeneration >= 2) {
    if (m_nGeneration == 3) ForwardReportPath(pnRes);
    Bstr encoded;
    long pairs = 0;
    RETURN_IF_FAILED(EncodeTestParameters(located, params, &encoded, &pairs));
    undo.testEvent.Arm(undo.eventId);
    if (m_nGeneration == 3) {
      *pnRes = kRunPassed;
      // A step that cannot be written is dropped, also when writing it throws: the run is
      // started all the same.
      try {
        ReportTestStep(&undo.eventId, kRunPassed);
      } catch (...) {
      }
      undo.testEvent.Arm(undo.eventId);
      undo.appendMode.Pause(GetReporter());
    }
    undo.mismatchBreak.SwitchOff(m_spRunner2.get());
    const long flags = runMinimized ? kStartFlagMinimized : 0;
    try {
      started = CallRunner([&] { return m_spRunner2->RunOpenTestEx(flags, 0, pairs, encoded.get(), 0, pnRes); });
    } catch (...) {
      started = S_OK;  // taken as started: its status polls tell
    }
  } else {
    Variant array;
    RETURN_IF_FAILED(BuildTestParameterArray(params, &array));
    undo.testEvent.Arm(undo.eventId);
    undo.mismatchBreak.SwitchOff(m_spRunner.get());
    started = CallRunner([&] { return m_spRunner->RunOpenTest(array.get(), 0, pnRes); });
  }
  if (!RunnerCallFailed(started, *pnRes)) return S_OK;
  if (*pnRes == kRunnerRcWrongScriptKind) return ReportMessage(IDS_MODULE_IS_NOT_A_TEST);
  if (*pnRes != kRunnerRcResultsNotWritable) return ReportMessage(IDS_TEST_RUN_FAILED);
  const std::wstring text = RunnerLastError();
  if (!text.empty()) return ReportMessage(IDS_TEST_EXECUTION_ERROR, {text});
  return E_FAIL;
}

HRESULT CKelTest::TakeRunOutcome(const std::wstring& status, bool halted, long* pnRes) {
  if (status == kStatusEndOfTest) {
    long failed = 0;
    // The return code becomes the run's result; only the HRESULT says the read failed.
    const HRESULT read = CallRunner([&] { return m_spRunner->GetRunResult(&failed, 0, pnRes); });
    if (FAILED(read)) return ReportMessage(IDS_TEST_RUN_FAILED);
    if (failed != 0) *pnRes = kRunFailed;
    return S_OK;
  }
  *pnRes = kRunStopped;
  long rc = 0;
  if (halted) CallRunner([&] { return m_spRunner->AbortRun(0, &rc); });
  const std::wstring text = RunnerLastError();
  if (!text.empty()) return ReportMessage(IDS_TEST_EXECUTION_ERROR, {text});
  return S_OK;
}

void CKelTest::ReportRunOutcome(RunUndo& undo, BSTR testPath, long result) {
  if (m_nGeneration == 3) {
    undo.appendMode.Restart();
    undo.testEvent.Settle(result);
    return;
  }
  undo.testEvent.Dismiss();
  ReportTestStep(&undo.eventId, result);
  ReportIncompatibleStep(testPath);
}

HRESULT CKelTest::PollRunStatus(QuitMessageHold& quit, std::wstring* status, bool* halted) {
  Clock& clock = CurrentClock();
  const long long failingLimitMs = std::max(kFailingPollsRetriedMs, m_nLaunchTimeout * 1000LL);
  bool failing = false;
  std::uint32_t failingSince = 0;  // the first failing poll of those in a row
  for (;;) {
    Bstr latest;
    HRESULT hr = QueryRunnerStatus(kRunStatus, &latest);
    // A poll fails when any of its queries fails, the halt check's included.
    if (SUCCEEDED(hr) && latest.view() == kStatusLogicalRunning) {
      bool isHalted = false;
      hr = CheckHalted(&latest, &isHalted);
      if (SUCCEEDED(hr) && isHalted) {
        *status = kStatusStopped;
        *halted = true;
        return S_OK;
      }
    }
    if (SUCCEEDED(hr)) {
      failing = false;
    } else if (!failing) {
      failing = true;
      failingSince = clock.TickCount();
    }
    // A runner that says it is gone ends the run at once, whichever query found it so; one
    // that only fails ends it once it has failed for the whole bound. Either way the runner
    // is asked to abort the run, so that it does not work on for no one should it be there.
    if (m_runnerAnswers.lastSaidGone() ||
        (failing && static_cast<long long>(clock.TickCount() - failingSince) >= failingLimitMs)) {
      long rc = 0;
      CallRunner([&] { return m_spRunner->AbortRun(0, &rc); });
      return hr;
    }
    PumpMessagesFor(kStatusPollPauseMs, quit);
    if (FAILED(hr)) continue;
    if (!latest.get()) break;  // no text at all: counts as stopped
    if (latest.view() == kStatusEndOfTest || latest.view() == kStatusStopped) {
      *status = latest.str();
      return S_OK;
    }
  }
  *status = kStatusStopped;
  return S_OK;
}

HRESULT CKelTest::CheckHalted(Bstr* latest, bool* halted) {
  *halted = false;
  // The application's answer is its own: only the run's status may replace the poll's.
  Bstr application;
  RETURN_IF_FAILED(QueryRunnerStatus(kApplicationStatus, &application));
  if (application.view() != kStatusReady) return S_OK;
  RETURN_IF_FAILED(QueryRunnerStatus(kRunStatus, latest));
  *halted = latest->view() == kStatusLogicalRunning;
  return S_OK;
}

HRESULT CKelTest::LocateItem(BSTR path, std::wstring* located, bool* onArcheon) {
  const std::wstring_view given = BstrView(path);
  *onArcheon = IsArcheonItemPath(given);
  *located = std::wstring(given);
  RETURN_HR_IF(E_FAIL, !m_spFileLocator);
  if (*onArcheon) return S_OK;
  Bstr fileSystemPath;
  Bstr archeonPath;
  Bstr query(given);
  RETURN_IF_FAILED(m_spFileLocator->LocateFile(query.get(), 3, fileSystemPath.receive(), archeonPath.receive()));
  if (!archeonPath.empty()) {
    *located = archeonPath.str();
    *onArcheon = true;
    return S_OK;
  }
  *located = fileSystemPath.str();
  if (!PathExists(*located)) return ReportMessage(IDS_TEST_DOES_NOT_EXIST, {}, STG_E_PATHNOTFOUND);
  return S_OK;
}

HRESULT CKelTest::OpenTestForRun(const std::wstring& located, BSTR testSet, bool onArcheon, long* pnRes) {
  if (!onArcheon) {
    m_strTestSet.clear();
    Bstr path(located);
    Bstr mode(L"exp");
    const HRESULT hr = CallRunner([&] { return m_spRunner->OpenTest(path.get(), mode.get(), 0, 0, pnRes); });
    return RunnerCallFailed(hr, *pnRes) ? E_FAIL : S_OK;
  }
  m_strTestSet = std::wstring(BstrView(testSet));
  if (m_strTestSet.empty() && !m_bstrTestSetParam.empty()) m_strTestSet = m_bstrTestSetParam.str();
  if (FAILED(ConnectRunnerToArcheon())) return ReportMessage(IDS_CONNECT_TO_ARCHEON);
  if (OpenArcheonTestInRunner(located, pnRes)) return S_OK;
  if (m_nArcheonTestId < 0) return ReportMessage(IDS_TEST_NOT_IN_ARCHEON, {located}, STG_E_PATHNOTFOUND);
  return ReportMessage(IDS_CONNECT_TO_ARCHEON);
}

bool CKelTest::OpenArcheonTestInRunner(const std::wstring& located, long* pnRes) {
  Bstr path(located);
  auto testId = [&] {
    long id = -1;
    if (m_spArcheonManager) m_spArcheonManager->GetTestId(path.get(), &id);
    return id;
  };
  Bstr mode(L"exp");
  if (m_spRunner2) {
    const HRESULT hr = CallRunner([&] { return m_spRunner2->OpenArcheonTest(path.get(), mode.get(), 0, 0, pnRes); });
    if (RunnerCallFailed(hr, *pnRes)) {
      m_nArcheonTestId = -1;
      return false;
    }
    m_nArcheonTestId = testId();
    return true;
  }
  m_nArcheonTestId = testId();
  if (m_nArcheonTestId < 0) return false;
  Bstr empty(L"");
  const HRESULT hr = CallRunner(
      [&] { return m_spRunner->OpenArcheonTestById(m_nArcheonTestId, empty.get(), mode.get(), 0, 0, pnRes); });
  return !RunnerCallFailed(hr, *pnRes);
}

}  // namespace pontis
