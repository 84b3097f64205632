#include "reporting/CKovrinReportWrapper.h"

#include <cstdint>
#include <string>
#include <utility>

#include "engine/contracts/result_codes.h"
#include "engine/contracts/runner_window.h"
#include "engine/trace/traced_runner.h"
#include "engine/trace/watched_runner.h"
#include "reporting/password_protection.h"
#include "reporting/site_lock.h"
#include "support/clock.h"
#include "support/com/hresult.h"
#include "support/host_message.h"
#include "support/module.h"
#include "support/operation.h"
#include "support/resource_ids.h"
#include "support/text_format.h"
#include "support/trace.h"

namespace pontis {
namespace {

constexpr std::uint32_t kPollPauseMs = 1000;
constexpr int kMaxPolls = 90;
constexpr DWORD kSafetySupported = INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;

// A plain OK box under the opener's caption. Nothing thrown here may stop the opener.
void ShowReportMessage(UINT id, std::initializer_list<std::wstring_view> values = {}) noexcept {
  try {
    ShowHostMessage(FormatText(LoadText(id), values), 0, LoadText(IDS_OPEN_KOVRIN_REPORT).c_str());
  } catch (...) {
  }
}

bool IsSafetyInterface(REFIID riid) noexcept {
  return IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, IID_IKovrinReportWrapper);
}

}  // namespace

CKovrinReportWrapper::CKovrinReportWrapper()
    : m_bTrace(TraceSwitchIsOn()), m_nAnswerGrace(ReadAnswerGraceSeconds()) {}

void CKovrinReportWrapper::FinalRelease() noexcept {
  if (m_bRunnerStarted && m_spRunner) {
    long stillHeld = 0;
    m_spRunner->ReleaseRunner(&stillHeld);
  }
  m_spRunner.reset();
}

const InterfaceEntryFor<CKovrinReportWrapper>* CKovrinReportWrapper::Interfaces() noexcept {
  static const InterfaceEntryFor<CKovrinReportWrapper> entries[] = {
      Entry<CKovrinReportWrapper, IKovrinReportWrapper>(IID_IKovrinReportWrapper),
      Entry<CKovrinReportWrapper, IKovrinReportWrapper>(IID_IDispatch),
      Entry<CKovrinReportWrapper, ISupportErrorInfo>(IID_ISupportErrorInfo),
      Entry<CKovrinReportWrapper, IObjectWithSite>(IID_IObjectWithSite),
      Entry<CKovrinReportWrapper, IObjectSafety>(IID_IObjectSafety),
      {nullptr, nullptr},
  };
  return entries;
}

bool CKovrinReportWrapper::EnsureRunnerObject() {
  // A runner the watch ended is gone: a new one takes its place.
  const auto kept = [&] { return m_spRunner && !RunnerEnded(m_spRunnerWatch); };
  if (kept()) return true;
  // Creating a local server waits in COM's message loop, where the page may call in again:
  // the runner is made into local owners, and kept only when no call made one meanwhile.
  ComPtr<IRunnerAutomation> runner;
  if (FAILED(CreateRunner(IID_IRunnerAutomation, runner.receive_void(), m_bTrace)) || !runner) {
    ShowReportMessage(IDS_CANNOT_START_KOVRIN);
    return false;
  }
  // The watched view right in front of the runner object, the traced one in front of it.
  std::shared_ptr<CRunnerWatch> watch = WatchRunnerViews(FixedCallTimeoutSec(), m_nAnswerGrace, m_bTrace, &runner);
  if (m_bTrace) TraceRunnerViews(&runner);
  if (kept()) return true;
  m_spRunner = std::move(runner);
  m_spRunnerWatch = std::move(watch);
  return true;
}

STDMETHODIMP CKovrinReportWrapper::OpenReport(long nTestId, long nRunId, BSTR bstrFSTestPath, BSTR bstrFSResPath,
                                              BSTR bstrCurArcheonServer, BSTR bstrCurArcheonDataBase,
                                              BSTR bstrCurArcheonUser, BSTR bstrCurArcheonPassword) {
  const auto arguments = [&] {
    return TraceList({TraceNumber(nTestId), TraceNumber(nRunId), TraceText(bstrFSTestPath), TraceText(bstrFSResPath),
                      TraceText(bstrCurArcheonServer), TraceText(bstrCurArcheonDataBase), TraceText(bstrCurArcheonUser),
                      TraceSecret()});
  };
  // Only the watch this call's runner calls go through tells, and only if it ends meanwhile.
  CWatchInUse used;
  const auto open = [&]() -> HRESULT {
    // The site as it stands now, held for the whole check: the container may let the
    // object go while it is asked for the page's address.
    const ComPtr<IUnknown> site(m_spSite.get());
    RETURN_HR_IF(E_ACCESSDENIED, !SiteAllowsReports(site.get(), m_dwSafetyEnabled));
    RETURN_HR_IF(E_FAIL, !EnsureRunnerObject());
    used.Use(m_spRunnerWatch);
    switch (PrepareRunnerForReport()) {
      case RunnerReadiness::kReady:
        break;
      case RunnerReadiness::kNotReady:
        return S_OK;
      case RunnerReadiness::kNotStarted:
        return E_FAIL;
    }

    // The runner is handed real BSTRs, whatever the script passed.
    const Bstr empty(L"");
    long rc = 0;
    HRESULT hr = S_OK;
    if (nRunId != 0) {
      const Bstr server(BstrView(bstrCurArcheonServer));
      const Bstr database(BstrView(bstrCurArcheonDataBase));
      const Bstr user(BstrView(bstrCurArcheonUser));
      // The protected form opens only for the connection it was written for.
      std::wstring clear = UnprotectPassword(BstrView(bstrCurArcheonPassword),
                                             PasswordBinding{server.view(), database.view(), user.view()});
      const SecretBstr password = MakeSecretBstr(clear);
      hr = m_spRunner->ConnectArcheon(server.get(), database.get(), user.get(), password.get(), empty.get(), 0, &rc);
      RETURN_HR_IF(E_FAIL, FAILED(hr) || rc != 0);
      rc = 0;
      hr = m_spRunner->ShowRunReport(nTestId, nRunId, empty.get(), empty.get(), empty.get(), empty.get(), 0, &rc);
    } else {
      const Bstr testPath(BstrView(bstrFSTestPath));
      const Bstr resultsPath(BstrView(bstrFSResPath));
      hr = m_spRunner->ShowRunReport(0, 0, testPath.get(), resultsPath.get(), empty.get(), empty.get(), 0, &rc);
    }
    RETURN_HR_IF(E_FAIL, FAILED(hr) || rc != 0);
    return S_OK;
  };
  return RunOperation(m_bTrace, L"OpenReport", NoGuard(), arguments, [&] { return OutcomeOf(open(), used); });
}

HRESULT CKovrinReportWrapper::OutcomeOf(HRESULT hr, const CWatchInUse& used) {
  if (!used.EndedMeanwhile()) return hr;
  const std::shared_ptr<CRunnerWatch>& watch = used.watch();
  // Its process is gone, and the hold on it with it. The object stays until the next
  // OpenReport replaces it, so that an OpenReport the host let in meanwhile keeps its runner;
  // one that did replace it has a runner of its own.
  if (m_spRunnerWatch == watch) m_bRunnerStarted = false;
  if (m_toldEndedWatch.lock() != watch) {
    m_toldEndedWatch = watch;
    ShowReportMessage(IDS_KOVRIN_DID_NOT_ANSWER, {std::to_wstring(watch->BoundSeconds())});
  }
  return E_FAIL;
}

CKovrinReportWrapper::RunnerReadiness CKovrinReportWrapper::PrepareRunnerForReport() {
  Bstr status;
  if (SUCCEEDED(m_spRunner->GetRunnerStatus(kApplicationStatus, 0, status.receive())) &&
      status.view() == kStatusReady) {
    return RunnerReadiness::kReady;
  }
  // A runner the watch ended ends the waits, with no message: OpenReport tells why.
  const auto ended = [&] { return RunnerEnded(m_spRunnerWatch); };
  if (ended()) return RunnerReadiness::kNotReady;
  // An empty status (a failed call that left no text included) means the runner is not up.
  if (status.empty()) {
    if (!StartRunner()) {
      if (ended()) return RunnerReadiness::kNotReady;
      ShowReportMessage(IDS_UNABLE_TO_START);
      return RunnerReadiness::kNotStarted;
    }
    m_bRunnerStarted = true;
  }

  Clock& clock = CurrentClock();
  int polls = 0;
  do {
    clock.Sleep(kPollPauseMs);
    ++polls;
    m_spRunner->GetRunnerStatus(kApplicationStatus, 0, status.receive());
  } while (polls < kMaxPolls && status.view() != kStatusReady && status.view() != kStatusBusy && !ended());
  if (ended()) return RunnerReadiness::kNotReady;

  if (status.view() == kStatusBusy) {
    ShowReportMessage(IDS_KOVRIN_BUSY);
    return RunnerReadiness::kNotReady;
  }
  // "READY" at the last allowed poll is ready.
  if (status.view() != kStatusReady) {
    ShowReportMessage(IDS_UNABLE_TO_START);
    return RunnerReadiness::kNotReady;
  }
  return RunnerReadiness::kReady;
}

bool CKovrinReportWrapper::StartRunner() {
  if (!RunnerWindowExists()) {
    const Bstr commandLine(kRunnerLaunchOptions);
    // Also a runner that died at the first status query.
    if (FAILED(m_spRunner->LaunchRunner(commandLine.get()))) return false;
  }
  // A runner that reports itself started at the last poll has started, as one that is
  // ready at the last status poll is ready.
  Clock& clock = CurrentClock();
  for (int poll = 1; poll <= kMaxPolls && !RunnerEnded(m_spRunnerWatch); ++poll) {
    clock.Sleep(kPollPauseMs);
    long starting = 1;
    if (SUCCEEDED(m_spRunner->IsStarting(0, &starting)) && starting == 0) return true;
  }
  return false;
}

STDMETHODIMP CKovrinReportWrapper::InterfaceSupportsErrorInfo(REFIID riid) {
  return SupportsErrorInfo(riid, {&IID_IKovrinReportWrapper});
}

STDMETHODIMP CKovrinReportWrapper::SetSite(IUnknown* site) {
  m_spSite = ComPtr<IUnknown>(site);
  return S_OK;
}

STDMETHODIMP CKovrinReportWrapper::GetSite(REFIID riid, void** site) {
  RETURN_IF_NULL_OUT(site);
  *site = nullptr;
  return ComBoundary([&]() -> HRESULT {
    RETURN_HR_IF(E_FAIL, !m_spSite);
    return m_spSite->QueryInterface(riid, site);
  });
}

STDMETHODIMP CKovrinReportWrapper::GetInterfaceSafetyOptions(REFIID riid, DWORD* supported, DWORD* enabled) {
  RETURN_IF_NULL_OUT(supported);
  RETURN_IF_NULL_OUT(enabled);
  *supported = 0;
  *enabled = 0;
  if (!IsSafetyInterface(riid)) return FailWithoutMessage(E_NOINTERFACE);
  *supported = kSafetySupported;
  *enabled = m_dwSafetyEnabled;
  return S_OK;
}

STDMETHODIMP CKovrinReportWrapper::SetInterfaceSafetyOptions(REFIID riid, DWORD mask, DWORD enabled) {
  if (!IsSafetyInterface(riid)) return FailWithoutMessage(E_NOINTERFACE);
  // An option the object does not support cannot be promised.
  if ((mask & ~kSafetySupported) != 0) return FailWithoutMessage(E_FAIL);
  m_dwSafetyEnabled = (m_dwSafetyEnabled & ~mask) | (enabled & mask);
  return S_OK;
}

}  // namespace pontis
