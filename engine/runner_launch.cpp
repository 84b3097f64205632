// Bringing the runner up for a run or a call: launch, the two bounded waits, add-ins,
// closing and releasing it, and its connection to Archeon.

#include <string>

#include "engine/CKelTest.h"
#include "engine/contracts/runner_window.h"
#include "engine/host_options.h"
#include "engine/run_rules.h"
#include "engine/runner_option_scope.h"
#include "support/resource_ids.h"
#include "support/clock.h"
#include "support/com/error_info.h"
#include "support/scrambled_text.h"

namespace pontis {
namespace {

constexpr std::uint32_t kPollPauseMs = 1000;
constexpr std::uint32_t kClosePauseMs = 5000;

std::string ToNarrow(std::wstring_view text) {
  if (text.empty()) return std::string();
  const int size = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                       nullptr);
  std::string narrow(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &narrow[0], size, nullptr, nullptr);
  return narrow;
}

std::wstring ToWide(const std::string& text) {
  // A decoded text is read as a zero-terminated string: it ends at its first zero byte.
  const int length = static_cast<int>(strnlen(text.c_str(), text.size()));
  if (length == 0) return std::wstring();
  const int size = MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), length, &wide[0], size);
  return wide;
}

}  // namespace

HRESULT CKelTest::PrepareRunner(const std::wstring& itemPath, bool runMinimized, bool onArcheon) {
  // A runner dropped by an earlier run or call is made again here, where the operation
  // first needs one.
  if (!m_spRunner && m_bRunnerDropped && !ConnectToRunner()) return ReportMessage(IDS_CANNOT_START_KOVRIN);
  RETURN_HR_IF(E_FAIL, !m_spRunner);
  const HRESULT hr = BringRunnerUp(itemPath, runMinimized, onArcheon, true);
  // A runner that went away since the last run or call says so at this operation's first
  // call, which only reads: nothing of the operation has reached it, so a new runner takes
  // its place and is asked again. Once only, and never after the runner has answered.
  if (SUCCEEDED(m_runnerAnswers.gone()) || m_runnerAnswers.answered()) return hr;
  if (!ReplaceRunner()) return ReportMessage(IDS_CANNOT_START_KOVRIN);
  return BringRunnerUp(itemPath, runMinimized, onArcheon, false);
}

HRESULT CKelTest::BringRunnerUp(const std::wstring& itemPath, bool runMinimized, bool onArcheon, bool mayReplace) {
  Bstr path(itemPath);
  Bstr required(L"");
  long rc = 0;
  auto askRequired = [&] {
    return CallRunner([&] { return m_spRunner2->GetTestAddins(path.get(), required.receive(), 0, &rc); });
  };
  if (!onArcheon && m_nGeneration == 3) RETURN_IF_FAILED(askRequired());
  RETURN_IF_FAILED(EnsureRunnerReady(required.str(), runMinimized, false));
  Bstr loaded;
  RETURN_IF_FAILED(CallRunner([&] { return m_spRunner->GetLoadedAddins(loaded.receive(), 0, &rc); }));
  if (onArcheon && FAILED(ConnectRunnerToArcheon())) return ReportMessage(IDS_CONNECT_TO_ARCHEON);
  if (m_nGeneration == 1) return S_OK;  // a generation-1 runner's add-ins are never compared

  // Asked again now that the runner is up (and connected, for an Archeon item).
  RETURN_IF_FAILED(askRequired());
  return ReopenForAddins(loaded.view(), required.str(), runMinimized, mayReplace);
}

HRESULT CKelTest::ReopenForAddins(std::wstring_view loaded, const std::wstring& required, bool runMinimized,
                                  bool mayReplace) {
  const AddinComparison comparison = CompareAddins(loaded, required);
  bool reopen = comparison.missing;
  if (!reopen && m_spOptions) {
    const auto extraMatters = ReadIntegerOption(m_spOptions.get(), L"ReopenKovrinIfExtraAddIn");
    reopen = extraMatters && *extraMatters != 0 && !comparison.extra.empty();
  }
  if (!reopen) return S_OK;
  bool replaced = false;
  RETURN_IF_FAILED(CloseForReopen(mayReplace, &replaced));
  bool wasRunning = false;
  RETURN_IF_FAILED(EnsureRunnerReady(required, runMinimized, true, &wasRunning));
  if (!replaced || !wasRunning) return S_OK;
  // A new runner that was running already has add-ins of its own: compared as the first
  // one's were, and reopened if need be (not replaced again).
  Bstr loadedByNew;
  long rc = 0;
  RETURN_IF_FAILED(CallRunner([&] { return m_spRunner->GetLoadedAddins(loadedByNew.receive(), 0, &rc); }));
  return ReopenForAddins(loadedByNew.view(), required, runMinimized, false);
}

HRESULT CKelTest::CloseForReopen(bool mayReplace, bool* replaced) {
  bool refused = false;
  const HRESULT closed = ShutDownRunner(&refused);
  // A runner that did not close is still up with the add-ins the item cannot run with.
  if (refused) return ReportMessage(IDS_UNABLE_TO_START);
  if (!m_runnerAnswers.lastSaidGone()) return closed;
  if (!mayReplace || !ReplaceRunner()) return ReportMessage(IDS_UNABLE_TO_START);
  *replaced = true;
  return S_OK;
}

HRESULT CKelTest::QueryRunnerStatus(long kind, Bstr* status) {
  return CallRunner([&] { return m_spRunner->GetRunnerStatus(kind, 0, status->receive()); });
}

HRESULT CKelTest::EnsureRunnerReady(const std::wstring& addins, bool runMinimized, bool allowNoAddins,
                                    bool* wasRunning) {
  RETURN_HR_IF(E_POINTER, !m_spRunner);
  Bstr status;
  const HRESULT hr = QueryRunnerStatus(kApplicationStatus, &status);
  // Nothing is launched through a runner object that is gone.
  if (m_runnerAnswers.lastSaidGone()) return hr;
  if (wasRunning) *wasRunning = !status.empty();
  if (SUCCEEDED(hr) && status.view() == kStatusReady) return S_OK;
  if (status.empty()) RETURN_IF_FAILED(LaunchAndWaitForStart(addins, runMinimized, allowNoAddins));
  return WaitUntilReady();
}

HRESULT CKelTest::LaunchAndWaitForStart(const std::wstring& addins, bool runMinimized, bool allowNoAddins) {
  if (!RunnerWindowExists()) {
    Bstr commandLine(
        BuildLaunchCommandLine(m_bstrCommandLine.view(), addins, allowNoAddins, runMinimized, m_nGeneration));
    RETURN_IF_FAILED(CallRunner([&] { return m_spRunner->LaunchRunner(commandLine.get()); }));
  }
  // A poll within the time-out that finds the runner started counts, the last one too.
  bool started = false;
  long polls = 0;
  for (;;) {
    ++polls;
    long starting = 1;
    const HRESULT startHr = CallRunner([&] { return m_spRunner->IsStarting(0, &starting); });
    if (SUCCEEDED(startHr) && starting == 0) {
      started = polls <= m_nLaunchTimeout;
      break;
    }
    // A runner whose process is gone never finishes starting: no point waiting it out.
    if (m_runnerAnswers.lastSaidGone() || polls >= m_nLaunchTimeout) break;
    CurrentClock().Sleep(kPollPauseMs);
  }
  if (!started) return ReportMessage(IDS_UNABLE_TO_START);
  // Also when the window was there and the engine only waited for it.
  m_bRunnerStarted = true;
  return S_OK;
}

HRESULT CKelTest::WaitUntilReady() {
  long polls = 0;
  Bstr status;
  do {
    CurrentClock().Sleep(kPollPauseMs);
    ++polls;
    QueryRunnerStatus(kApplicationStatus, &status);
  } while (polls < m_nLaunchTimeout && status.view() != kStatusReady && status.view() != kStatusBusy &&
           !m_runnerAnswers.lastSaidGone());
  if (status.view() == kStatusBusy) return ReportMessage(IDS_KOVRIN_BUSY_RETRY);
  // READY at the last poll within the time-out is ready.
  if (status.view() != kStatusReady || polls > m_nLaunchTimeout) return ReportMessage(IDS_UNABLE_TO_START);
  long rc = 0;
  CallRunner([&] { return m_spRunner->SetCallTimeout(CallTimeoutMilliseconds(m_nCallTimeout), &rc); });
  return S_OK;
}

HRESULT CKelTest::ShutDownRunner(bool* refused) {
  if (m_spRunner) {
    long rc = 0;
    RETURN_IF_FAILED(CallRunner([&] { return m_spRunner->CloseRunner(0, 0, &rc); }));
    // A runner that did not close must not be taken for closed (and then found still READY).
    if (rc != kRunnerRcSuccess) {
      if (refused) *refused = true;
      return E_FAIL;
    }
  }
  ReleaseStartedRunner();
  // The closing application must be gone before a new launch.
  CurrentClock().Sleep(kClosePauseMs);
  return S_OK;
}

void CKelTest::ReleaseStartedRunner() noexcept {
  if (!m_bRunnerStarted || !m_spRunner) return;
  long stillHeld = 1;
  const HRESULT hr = CallRunner([&] { return m_spRunner->ReleaseRunner(&stillHeld); });
  if (SUCCEEDED(hr) && stillHeld == 0) m_bRunnerStarted = false;
}

std::wstring CKelTest::RunnerLastError() {
  Bstr text;
  long rc = 0;
  const HRESULT hr = CallRunner([&] { return m_spRunner->GetLastErrorText(text.receive(), 0, &rc); });
  // A read that failed, by its HRESULT or its return code, gives no text.
  if (RunnerCallFailed(hr, rc)) return std::wstring();
  return text.str();
}

void CKelTest::TakeScriptConnection() {
  m_bstrDomain.assign(m_bstrSetDomain.view());
  m_bstrServer.assign(m_bstrSetServer.view());
  m_bstrProject.assign(m_bstrSetProject.view());
  m_bstrUser.assign(m_bstrSetUser.view());
  m_bstrPassword.assign(m_bstrSetPassword.view());
}

HRESULT CKelTest::ConnectRunnerToArcheon() {
  RETURN_HR_IF(E_FAIL, !m_spRunner);
  if (m_bstrServer.empty()) {
    // No server from the script: the host's own connection.
    long connected = 0;
    if (!m_spArcheonManager || FAILED(m_spArcheonManager->IsConnected(&connected)) || connected == 0) {
      return CO_E_OBJNOTCONNECTED;
    }
    Bstr server, project, user, password, domain;
    RETURN_IF_FAILED(m_spArcheonManager->GetConnectionInfo(server.receive(), project.receive(), user.receive(),
                                                           password.receive(), domain.receive()));
    m_bstrDomain.assign(domain.view());
    m_bstrServer.assign(DropTrailingSeparator(server.view()));
    m_bstrProject.assign(project.view());
    m_bstrUser.assign(user.view());
    m_bstrPassword.assign(password.view());
    m_bstrSetPassword.assign(L"");
  }
  Bstr password = ConnectionPassword();
  Bstr database(DatabaseName(m_bstrDomain.view(), m_bstrProject.view()));
  Bstr empty(L"");
  long rc = 0;
  const HRESULT hr = CallRunner([&] {
    return m_spRunner->ConnectArcheon(m_bstrServer.get(), database.get(), m_bstrUser.get(), password.get(),
                                      empty.get(), 0, &rc);
  });
  return RunnerCallFailed(hr, rc) ? E_FAIL : S_OK;
}

Bstr CKelTest::ConnectionPassword() {
  // A password from the script may be scrambled; one from the host is used as it comes.
  if (m_bstrSetPassword.empty()) return Bstr(m_bstrPassword.view());
  Bstr password(m_bstrSetPassword.view());
  DecodePassword(password);
  return password;
}

void CKelTest::DecodePassword(Bstr& password) {
  // Only a text of hexadecimal digits can be scrambled; any other text is a plain password
  // and stays as it is, without a trip through the narrow code page that would turn its
  // characters outside that code page into question marks.
  const std::wstring_view text = password.view();
  if (text.empty() || text.find_first_not_of(L"0123456789abcdefABCDEF") != std::wstring_view::npos) return;
  const std::string narrow = ToNarrow(password.view());
  const std::optional<std::string> decoded = DecodeScrambledText(narrow.c_str());
  password.assign(decoded ? ToWide(*decoded) : std::wstring());
}

}  // namespace pontis
