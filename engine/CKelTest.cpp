#include "engine/CKelTest.h"

#include <new>
#include <string>

#include "engine/contracts/rack_objects.h"
#include "engine/trace/traced_host.h"
#include "engine/trace/traced_runner.h"
#include "engine/trace/watched_runner.h"
#include "engine/host_options.h"
#include "engine/runner_option_scope.h"
#include "support/resource_ids.h"
#include "support/com/error_info.h"
#include "support/module.h"
#include "support/operation.h"
#include "support/text_format.h"
#include "support/trace.h"

namespace pontis {
namespace {

constexpr long kDefaultLaunchTimeoutSec = 90;

// Copies a script's text into a field; a null BSTR empties it.
void CopyText(Bstr& field, BSTR value) { field.assign(BstrView(value)); }

}  // namespace

CKelTest::CKelTest() = default;

const InterfaceEntryFor<CKelTest>* CKelTest::Interfaces() noexcept {
  static const InterfaceEntryFor<CKelTest> entries[] = {
      Entry<CKelTest, KELTest>(IID_KELTest),
      Entry<CKelTest, KELTest>(IID_IDispatch),
      Entry<CKelTest, KELTest>(IID_IKelTest),
      Entry<CKelTest, KELTest>(IID_IKelTest2),
      Entry<CKelTest, IObjectRackClient>(IID_IObjectRackClient),
      Entry<CKelTest, ISnapshotHelper>(IID_ISnapshotHelper),
      Entry<CKelTest, ISupportErrorInfo>(IID_ISupportErrorInfo),
      {nullptr, nullptr},
  };
  return entries;
}

HRESULT CKelTest::FinalConstruct() noexcept {
  m_bTrace = TraceSwitchIsOn();
  m_nAnswerGrace = ReadAnswerGraceSeconds();
  ConnectToRunner();
  return S_OK;
}

bool CKelTest::ConnectToRunner() noexcept {
  ConnectToNewestRunner();
  if (!m_spRunner) return false;
  m_bRunnerDropped = false;
  // The watched view goes right in front of the runner object, the traced one in front of it.
  m_spRunnerWatch =
      WatchRunnerViews(m_nCallTimeout, m_nAnswerGrace, m_bTrace, &m_spRunner, &m_spRunner2, &m_spRunner3);
  // A run or call that gets a new runner goes on with its watch.
  if (m_bInProgress) m_watchInUse.Use(m_spRunnerWatch);
  if (m_bTrace) TraceRunnerViews(&m_spRunner, &m_spRunner2, &m_spRunner3);
  return true;
}

void CKelTest::ConnectToNewestRunner() noexcept {
  m_nGeneration = 3;
  if (SUCCEEDED(CreateRunner(IID_IRunnerAutomation3, m_spRunner3.receive_void(), m_bTrace)) && m_spRunner3) {
    m_spRunner = ComPtr<IRunnerAutomation>(m_spRunner3.get());
    // Generation 3 extends generation 2, so the object is a generation-2 runner in any case.
    if (FAILED(m_spRunner3.query(IID_IRunnerAutomation2, &m_spRunner2)) || !m_spRunner2) {
      m_spRunner2 = ComPtr<IRunnerAutomation2>(m_spRunner3.get());
    }
    return;
  }
  m_spRunner3.reset();
  m_nGeneration = 2;
  if (SUCCEEDED(CreateRunner(IID_IRunnerAutomation2, m_spRunner2.receive_void(), m_bTrace)) && m_spRunner2) {
    m_spRunner = ComPtr<IRunnerAutomation>(m_spRunner2.get());
    return;
  }
  m_spRunner2.reset();
  m_nGeneration = 1;
  if (FAILED(CreateRunner(IID_IRunnerAutomation, m_spRunner.receive_void(), m_bTrace))) m_spRunner.reset();
}

CKelTest::COperationInProgress::COperationInProgress(CKelTest& engine) noexcept : engine_(engine) {
  static_cast<KELTest*>(&engine_)->AddRef();
  engine_.m_bInProgress = true;
  engine_.m_runnerAnswers.Clear();
}

CKelTest::COperationInProgress::~COperationInProgress() {
  if (FAILED(engine_.m_runnerAnswers.gone())) engine_.DropRunner();
  engine_.m_runnerAnswers.Clear();
  engine_.m_bInProgress = false;
  // The scope objects of the operation held their own reporter: the host objects can go.
  if (engine_.m_bDetachPending) {
    engine_.m_bDetachPending = false;
    engine_.Detach();
  }
  // The last thing done: the host may have released the engine meanwhile.
  static_cast<KELTest*>(&engine_)->Release();
}

HRESULT CKelTest::RefuseWhileInProgress() {
  if (m_bInProgress) return ReportMessage(IDS_KOVRIN_BUSY_RETRY);
  return S_OK;
}

void CKelTest::DropRunner() noexcept {
  m_spRunner3.reset();
  m_spRunner2.reset();
  m_spRunner.reset();
  m_spRunnerWatch.reset();
  m_bRunnerStarted = false;
  m_bRunnerDropped = true;
}

CKelTest::CRunnerEndedAtBound::CRunnerEndedAtBound(CKelTest& engine) noexcept : engine_(engine) {
  engine_.m_watchInUse.Use(engine_.m_spRunnerWatch);
}

CKelTest::CRunnerEndedAtBound::~CRunnerEndedAtBound() { engine_.m_watchInUse.Use(nullptr); }

HRESULT CKelTest::CRunnerEndedAtBound::Outcome(HRESULT hr, long* pnRes) {
  // Its process is gone, so nothing of it is released; the next run or call makes a new one.
  if (RunnerEnded(engine_.m_spRunnerWatch)) engine_.DropRunner();
  if (!engine_.m_watchInUse.EndedMeanwhile() || SUCCEEDED(hr)) return hr;
  if (pnRes) *pnRes = kRunStopped;
  return SetErrorText(engine_.RunnerEndedText());
}

std::wstring CKelTest::RunnerEndedText() const {
  const std::shared_ptr<CRunnerWatch>& watch = m_watchInUse.watch();
  return FormatText(LoadText(IDS_KOVRIN_DID_NOT_ANSWER), {std::to_wstring(watch ? watch->BoundSeconds() : 0)});
}

bool CKelTest::ReplaceRunner() noexcept {
  DropRunner();
  m_runnerAnswers.NewRunner();
  return ConnectToRunner();
}

STDMETHODIMP CKelTest::SetArcheonParams(BSTR ServerName, BSTR DomainName, BSTR ProjectName, BSTR UserName,
                                        BSTR Password) {
  const auto arguments = [&] {
    return TraceList(
        {TraceText(ServerName), TraceText(DomainName), TraceText(ProjectName), TraceText(UserName), TraceSecret()});
  };
  return RunOperation(m_bTrace, L"SetArcheonParams", SettingGuard{*this}, arguments, [&] {
    CopyText(m_bstrSetDomain, DomainName);
    CopyText(m_bstrSetServer, ServerName);
    CopyText(m_bstrSetProject, ProjectName);
    CopyText(m_bstrSetUser, UserName);
    CopyText(m_bstrSetPassword, Password);
    return S_OK;
  });
}

STDMETHODIMP CKelTest::SetArcheonTestSet(BSTR bstrTestSet) {
  const auto arguments = [&] { return TraceText(bstrTestSet); };
  return RunOperation(m_bTrace, L"SetArcheonTestSet", SettingGuard{*this}, arguments, [&] {
    CopyText(m_bstrTestSetParam, bstrTestSet);
    return S_OK;
  });
}

STDMETHODIMP CKelTest::SetResultsFolder(BSTR ResultsFolder) {
  const auto arguments = [&] { return TraceText(ResultsFolder); };
  return RunOperation(m_bTrace, L"SetResultsFolder", SettingGuard{*this}, arguments, [&] {
    CopyText(m_bstrResultsFolder, ResultsFolder);
    return S_OK;
  });
}

STDMETHODIMP CKelTest::SetCommandLineParameters(BSTR CommandLine) {
  const auto arguments = [&] { return CommandLine ? TraceText(CommandLine) : std::wstring(L"null"); };
  return RunOperation(m_bTrace, L"SetCommandLineParameters", SettingGuard{*this}, arguments, [&] {
    RETURN_HR_IF(E_FAIL, CommandLine == nullptr);
    // Kept with one blank after it, ready to go in front of the launch parameters.
    m_bstrCommandLine.assign(std::wstring(CommandLine) + L" ");
    return S_OK;
  });
}

STDMETHODIMP CKelTest::GetObject(IUnknown** rack) {
  RETURN_IF_NULL_OUT(rack);
  m_spRack.copy_to(rack);
  return S_OK;
}

STDMETHODIMP CKelTest::SetRack(IUnknown* rack) {
  const auto arguments = [&] { return TraceObject(rack); };
  return RunOperation(m_bTrace, L"SetRack", NoGuard(), arguments, [&] {
    if (!rack && m_bInProgress) {
      // A run or call in progress keeps the host objects it started with; the engine lets go
      // of them when it ends, so that no reference cycle through the host's report (whose
      // steps hold the engine) keeps the engine and the host alive.
      m_bDetachPending = true;
      return S_OK;
    }
    RETURN_IF_FAILED(RefuseWhileInProgress());
    HRESULT hr = E_FAIL;
    try {
      hr = AttachRack(rack);
    } catch (const std::bad_alloc&) {
      hr = E_OUTOFMEMORY;
    }
    // A failed attachment keeps nothing: no rack (which may be the engine itself) and none
    // of the host objects taken before the failure.
    if (FAILED(hr)) Detach();
    return hr;
  });
}

void CKelTest::Detach() noexcept {
  m_spRack.reset();
  m_spArcheonManager.reset();
  m_spFileLocator.reset();
  m_spOptions.reset();
}

HRESULT CKelTest::AttachRack(IUnknown* rack) {
  Detach();
  if (!rack) return S_OK;
  m_spRack = ComPtr<IUnknown>(rack);
  ComPtr<IObjectRack> objectRack;
  RETURN_HR_IF(E_FAIL, FAILED(QueryObjectRack(rack, &objectRack)));
  // The host objects kept are traced views when the engine traces; the rack GetObject gives
  // back stays the host's own.
  if (m_bTrace) TraceRack(&objectRack);
  RETURN_HR_IF(E_FAIL, FAILED(GetRackObject(objectRack.get(), kRackFileLocator, IID_IFileLocator, &m_spFileLocator)));
  // The options are optional: without them every option keeps its default.
  GetRackObject(objectRack.get(), kTestOptions, IID_ITestOptions, &m_spOptions);
  ReadTimeouts();
  ComPtr<IObjectRack> frameRack;
  RETURN_HR_IF(E_FAIL, FAILED(GetRackObject(objectRack.get(), kFrameRack, IID_IObjectRack, &frameRack)));
  RETURN_HR_IF(E_FAIL,
               FAILED(GetRackObject(frameRack.get(), kArcheonManager, IID_IArcheonManager, &m_spArcheonManager)));
  return S_OK;
}

HRESULT CKelTest::ReadTimeouts() {
  // Also while the runner is dropped: the next one is handed them.
  RETURN_HR_IF(E_FAIL, NoRunnerEver());
  m_nCallTimeout = kDefaultCallTimeoutSec;
  m_nLaunchTimeout = kDefaultLaunchTimeoutSec;
  if (m_spOptions) {
    if (auto value = ReadIntegerOption(m_spOptions.get(), L"KovrinCallTimeoutSec")) m_nCallTimeout = *value;
    if (auto value = ReadIntegerOption(m_spOptions.get(), L"KovrinLaunchTimeoutSec")) m_nLaunchTimeout = *value;
  }
  // The runner's calls are bounded by the call time-out as it is read now.
  if (m_spRunnerWatch) m_spRunnerWatch->SetCallTimeout(m_nCallTimeout);
  return S_OK;
}

STDMETHODIMP CKelTest::InterfaceSupportsErrorInfo(REFIID riid) {
  return SupportsErrorInfo(riid, {&IID_IKelTest, &IID_IKelTest2, &IID_KELTest});
}

}  // namespace pontis
