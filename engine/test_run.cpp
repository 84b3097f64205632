// A runner test run from a host script: locate, prepare the runner, open the test, prepare
// the run, hand over the parameters, start, poll until the end, and report.

#include <string>

#include "engine/CDisableHooks.h"
#include "engine/CKelTest.h"
#include "engine/contracts/archeon_path.h"
#include "engine/contracts/result_codes.h"
#include "engine/host_options.h"
#include "engine/runner_option_scope.h"
#include "frame/resource.h"
#include "reporting/report_scopes.h"
#include "support/clock.h"
#include "support/com/error_info.h"
#include "support/message_wait.h"
#include "support/paths.h"

namespace pontis {
namespace {

const wchar_t kInputChannelClass[] = L"HalonSinchroniLekabaltHodaot";
const wchar_t kInputChannelOpen[] = L"ZinorKnisaPatuach";
const wchar_t kInputChannelClosed[] = L"ZinorKnisaClosedByKelTest";

constexpr std::uint32_t kStatusPollPauseMs = 500;
constexpr long kStartFlagMinimized = 4;

// An automation true value: the low 16 bits all ones.
bool IsAutomationTrue(BOOL flag) { return (static_cast<unsigned long>(flag) & 0xFFFFu) == 0xFFFFu; }

void Retitle(const wchar_t* from, const wchar_t* to) {
  if (HWND window = FindWindowW(kInputChannelClass, from)) SetWindowTextW(window, to);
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

CDisableHooks::CDisableHooks() { Retitle(kInputChannelOpen, kInputChannelClosed); }

CDisableHooks::~CDisableHooks() { Retitle(kInputChannelClosed, kInputChannelOpen); }

CKelTest::CTestEventMark::~CTestEventMark() {
  if (!armed_) return;
  armed_ = false;
  try {
    engine_.UpdateTestEventStatus(eventId_, kRunFailed);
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
    engine_.UpdateTestEventStatus(eventId_, result);
  } catch (...) {
  }
}

STDMETHODIMP CKelTest::RunTest(BSTR bstrTestPath, BSTR bstrTestSet, SAFEARRAY* TestParams, int* pnRes) {
  RETURN_IF_NULL_OUT(pnRes);
  return ComBoundary([&] {
    RETURN_IF_FAILED(RefuseWhileInProgress());
    COperationInProgress operation(*this);
    bool runMinimized = true;
    if (auto minimized = ReadIntegerOption(m_spOptions.get(), L"RunKovrinMinimized")) runMinimized = *minimized != 0;
    ResultOut result(pnRes);
    return operation.Done(RunCore(bstrTestPath, runMinimized, false, bstrTestSet, TestParams, result.get()));
  });
}

STDMETHODIMP CKelTest::RunTestEx(BSTR bstrTestPath, BOOL bRunMinimized, BOOL bCloseApp, SAFEARRAY* TestParams,
                                 int* pnRes) {
  RETURN_IF_NULL_OUT(pnRes);
  return ComBoundary([&] {
    RETURN_IF_FAILED(RefuseWhileInProgress());
    COperationInProgress operation(*this);
    ResultOut result(pnRes);
    return operation.Done(RunCore(bstrTestPath, IsAutomationTrue(bRunMinimized), IsAutomationTrue(bCloseApp),
                                  nullptr, TestParams, result.get()));
  });
}

HRESULT CKelTest::RunCore(BSTR testPath, bool runMinimized, bool closeAfter, BSTR testSet, SAFEARRAY* params,
                          long* pnRes) {
  if (!m_spRunner) return ReportMessage(IDS_CANNOT_START_KOVRIN);
  CDisableHooks hooks;
  TakeScriptConnection();

  std::wstring located;
  bool onArcheon = false;
  RETURN_IF_FAILED(LocateItem(testPath, &located, &onArcheon));
  RETURN_IF_FAILED(PrepareRunner(located, runMinimized, onArcheon));
  RETURN_IF_FAILED(OpenTestForRun(located, testSet, onArcheon, pnRes));

  // The results folder and the Archeon test id belong to the test the locator found.
  Bstr locatedPath(located);
  const HRESULT prepared = PrepareRun(locatedPath.get(), m_bstrResultsFolder, testSet, onArcheon, 1, pnRes);
  NoteRunnerCall(prepared);
  if (RunnerCallFailed(prepared, *pnRes)) {
    if (*pnRes == kRunnerRcResultsNotWritable) return ReportMessage(IDS_CANNOT_WRITE_RESULTS);
    if (*pnRes == kRunnerRcArcheonRunRefused) return ReportMessage(IDS_CANNOT_RUN_IN_ARCHEON);
    return E_FAIL;  // a message PrepareRun set itself (such as 149) stays
  }

  // Undone in reverse order on every path: the append mode restarted, then the event
  // marked, then the option restored.
  CMismatchBreakOff mismatchBreak(m_spRunner.get());
  m_nCallKind = 0;
  m_bstrTestPath.assign(located);
  CTestEventMark testEvent(*this);
  CAppendModePause appendMode;
  long eventId = 0;
  HRESULT started = S_OK;
  if (m_nGeneration >= 2) {
    if (m_nGeneration == 3) ForwardReportPath(pnRes);
    Bstr encoded;
    long pairs = 0;
    RETURN_IF_FAILED(EncodeTestParameters(located, params, &encoded, &pairs));
    testEvent.Arm(eventId);
    // From here on a failure of the module's own steps does not stop the run.
    try {
      if (m_nGeneration == 3) {
        *pnRes = kRunPassed;
        WriteTestStep(&eventId, kRunPassed);
        testEvent.Arm(eventId);
        appendMode.Pause(GetReporter());
      }
      mismatchBreak.SwitchOff(m_spRunner2.get());
      started = m_spRunner2->RunOpenTestEx(runMinimized ? kStartFlagMinimized : 0, 0, pairs, encoded.get(), 0, pnRes);
    } catch (...) {
      started = S_OK;
    }
  } else {
    Variant array;
    RETURN_IF_FAILED(BuildTestParameterArray(params, &array));
    testEvent.Arm(eventId);
    mismatchBreak.SwitchOff(m_spRunner.get());
    started = m_spRunner->RunOpenTest(array.get(), 0, pnRes);
  }

  if (RunnerCallFailed(started, *pnRes)) {
    NoteRunnerCall(started);
    if (*pnRes == kRunnerRcWrongScriptKind) {
      ReportMessage(IDS_MODULE_IS_NOT_A_TEST);
    } else if (*pnRes == kRunnerRcResultsNotWritable) {
      const std::wstring text = RunnerLastError();
      if (!text.empty()) ReportMessage(IDS_TEST_EXECUTION_ERROR, {text});
    } else {
      ReportMessage(IDS_TEST_RUN_FAILED);
    }
    return E_FAIL;
  }

  std::wstring status;
  bool halted = false;
  const HRESULT polled = PollRunStatus(&status, &halted);
  mismatchBreak.Restore();
  if (FAILED(polled)) {
    // The runner stopped answering: the run ends as stopped, with the report closed.
    NoteRunnerCall(polled);
    *pnRes = kRunStopped;
    return ReportMessage(IDS_TEST_RUN_FAILED, {}, polled);
  }

  if (status == L"END_OF_TEST") {
    long failed = 0;
    // The return code becomes the run's result; only the HRESULT says the read failed.
    const HRESULT read = m_spRunner->GetRunResult(&failed, 0, pnRes);
    if (FAILED(read)) {
      NoteRunnerCall(read);
      return ReportMessage(IDS_TEST_RUN_FAILED);
    }
    if (failed != 0) *pnRes = kRunFailed;
  } else {
    *pnRes = kRunStopped;
    long rc = 0;
    if (halted) m_spRunner->AbortRun(0, &rc);
    const std::wstring text = RunnerLastError();
    if (!text.empty()) return ReportMessage(IDS_TEST_EXECUTION_ERROR, {text});
  }

  if (m_nGeneration == 3) {
    appendMode.Restart();
    testEvent.Settle(*pnRes);
  } else {
    testEvent.Dismiss();
    WriteTestStep(&eventId, *pnRes);
    WriteIncompatibleReportStep(testPath);
  }
  if (closeAfter) ShutDownRunner();
  return S_OK;
}

HRESULT CKelTest::PollRunStatus(std::wstring* status, bool* halted) {
  Clock& clock = CurrentClock();
  bool failing = false;
  std::uint32_t failingSince = 0;
  // Once a quit message was seen it stays posted for the host, and every later pumped wait
  // would end at once: the rest of the pauses are plain sleeps.
  bool quitSeen = false;
  for (;;) {
    Bstr latest;
    const HRESULT hr = m_spRunner->GetRunnerStatus(3, 0, latest.receive());
    if (latest.view() == L"LOGICAL_RUNNING") {
      m_spRunner->GetRunnerStatus(1, 0, latest.receive());
      if (latest.view() == L"READY") {
        m_spRunner->GetRunnerStatus(3, 0, latest.receive());
        if (latest.view() == L"LOGICAL_RUNNING") {
          // Logically running while the application is idle: the run is halted.
          *status = L"STOPPED";
          *halted = true;
          return S_OK;
        }
      }
    }
    if (FAILED(hr)) {
      if (RunnerIsGone(hr)) return hr;
      if (!failing) {
        failing = true;
        failingSince = clock.TickCount();
      } else if (static_cast<long long>(clock.TickCount() - failingSince) >= m_nLaunchTimeout * 1000LL) {
        return hr;
      }
    } else {
      failing = false;
    }
    if (quitSeen) {
      clock.Sleep(kStatusPollPauseMs);
    } else {
      quitSeen = PumpMessagesFor(kStatusPollPauseMs);
    }
    if (FAILED(hr)) continue;
    if (!latest.get()) break;  // no text at all: counts as stopped
    if (latest.view() == L"END_OF_TEST" || latest.view() == L"STOPPED") {
      *status = latest.str();
      return S_OK;
    }
  }
  *status = L"STOPPED";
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
    const HRESULT hr = m_spRunner->OpenTest(path.get(), mode.get(), 0, 0, pnRes);
    NoteRunnerCall(hr);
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
    const HRESULT hr = m_spRunner2->OpenArcheonTest(path.get(), mode.get(), 0, 0, pnRes);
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
  const HRESULT hr = m_spRunner->OpenArcheonTestById(m_nArcheonTestId, empty.get(), mode.get(), 0, 0, pnRes);
  return !RunnerCallFailed(hr, *pnRes);
}

}  // namespace pontis
