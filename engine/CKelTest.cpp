#include "engine/CKelTest.h"

#include <new>
#include <string>

#include "engine/contracts/rack_objects.h"
#include "engine/host_options.h"
#include "engine/runner_option_scope.h"
#include "frame/resource.h"
#include "support/com/error_info.h"

namespace pontis {
namespace {

constexpr long kDefaultCallTimeoutSec = 600;
constexpr long kDefaultLaunchTimeoutSec = 90;

// Copies a script's text into a field; a null BSTR empties it.
void CopyText(Bstr& field, BSTR value) { field.assign(BstrView(value)); }

}  // namespace

CKelTest::CKelTest() = default;

void CKelTest::FinalRelease() noexcept {
  if (m_bRunnerStarted && m_spRunner) {
    long stillHeld = 0;
    if (SUCCEEDED(m_spRunner->ReleaseRunner(&stillHeld)) && stillHeld == 0) m_bRunnerStarted = false;
  }
}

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
  ConnectToRunner();
  return S_OK;
}

void CKelTest::ConnectToRunner() noexcept {
  m_nGeneration = 3;
  if (SUCCEEDED(CoCreateInstance(CLSID_RunnerAutomation, nullptr, CLSCTX_ALL, IID_IRunnerAutomation3,
                                 m_spRunner3.receive_void())) &&
      m_spRunner3) {
    m_spRunner = ComPtr<IRunnerAutomation>(m_spRunner3.get());
    // Generation 3 extends generation 2, so the object is a generation-2 runner in any case.
    if (FAILED(m_spRunner3.query(IID_IRunnerAutomation2, &m_spRunner2)) || !m_spRunner2) {
      m_spRunner2 = ComPtr<IRunnerAutomation2>(m_spRunner3.get());
    }
    return;
  }
  m_spRunner3.reset();
  m_nGeneration = 2;
  if (SUCCEEDED(CoCreateInstance(CLSID_RunnerAutomation, nullptr, CLSCTX_ALL, IID_IRunnerAutomation2,
                                 m_spRunner2.receive_void())) &&
      m_spRunner2) {
    m_spRunner = ComPtr<IRunnerAutomation>(m_spRunner2.get());
    return;
  }
  m_spRunner2.reset();
  m_nGeneration = 1;
  if (FAILED(CoCreateInstance(CLSID_RunnerAutomation, nullptr, CLSCTX_ALL, IID_IRunnerAutomation,
                              m_spRunner.receive_void()))) {
    m_spRunner.reset();
  }
}

CKelTest::COperationInProgress::COperationInProgress(CKelTest& engine) noexcept : engine_(engine) {
  static_cast<KELTest*>(&engine_)->AddRef();
  engine_.m_bInProgress = true;
  engine_.m_bRunnerGone = false;
  if (!engine_.m_spRunner && engine_.m_bRunnerDropped) {
    // The runner went away in an earlier run or call: a new one is launched as needed.
    engine_.m_bRunnerDropped = false;
    engine_.ConnectToRunner();
  }
}

CKelTest::COperationInProgress::~COperationInProgress() {
  if (engine_.m_bRunnerGone) engine_.DropRunner();
  engine_.m_bRunnerGone = false;
  engine_.m_bInProgress = false;
  // The last thing done: the host may have released the engine meanwhile.
  static_cast<KELTest*>(&engine_)->Release();
}

HRESULT CKelTest::COperationInProgress::Done(HRESULT hr) noexcept {
  engine_.NoteRunnerCall(hr);
  return hr;
}

HRESULT CKelTest::RefuseWhileInProgress() {
  if (m_bInProgress) return ReportMessage(IDS_KOVRIN_BUSY_RETRY);
  return S_OK;
}

void CKelTest::NoteRunnerCall(HRESULT hr) noexcept {
  if (RunnerIsGone(hr)) m_bRunnerGone = true;
}

void CKelTest::DropRunner() noexcept {
  m_spRunner3.reset();
  m_spRunner2.reset();
  m_spRunner.reset();
  // A runner that is gone holds nothing of ours any more.
  m_bRunnerStarted = false;
  m_bRunnerDropped = true;
}

STDMETHODIMP CKelTest::SetArcheonParams(BSTR ServerName, BSTR DomainName, BSTR ProjectName, BSTR UserName,
                                        BSTR Password) {
  return ComBoundary([&] {
    RETURN_IF_FAILED(RefuseWhileInProgress());
    CopyText(m_bstrSetDomain, DomainName);
    CopyText(m_bstrSetServer, ServerName);
    CopyText(m_bstrSetProject, ProjectName);
    CopyText(m_bstrSetUser, UserName);
    CopyText(m_bstrSetPassword, Password);
    return S_OK;
  });
}

STDMETHODIMP CKelTest::SetArcheonTestSet(BSTR bstrTestSet) {
  return ComBoundary([&] {
    RETURN_IF_FAILED(RefuseWhileInProgress());
    CopyText(m_bstrTestSetParam, bstrTestSet);
    return S_OK;
  });
}

STDMETHODIMP CKelTest::SetResultsFolder(BSTR ResultsFolder) {
  return ComBoundary([&] {
    RETURN_IF_FAILED(RefuseWhileInProgress());
    CopyText(m_bstrResultsFolder, ResultsFolder);
    return S_OK;
  });
}

STDMETHODIMP CKelTest::SetCommandLineParameters(BSTR CommandLine) {
  return ComBoundary([&] {
    RETURN_IF_FAILED(RefuseWhileInProgress());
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
  return ComBoundary([&] {
    // A run or call in progress keeps the host objects it started with.
    RETURN_IF_FAILED(RefuseWhileInProgress());
    HRESULT hr = E_FAIL;
    try {
      hr = AttachRack(rack);
    } catch (const std::bad_alloc&) {
      hr = E_OUTOFMEMORY;
    }
    if (FAILED(hr)) {
      // A failed attachment keeps nothing: no rack (which may be the engine itself) and none
      // of the host objects taken before the failure.
      m_spRack.reset();
      m_spArcheonManager.reset();
      m_spFileLocator.reset();
      m_spOptions.reset();
    }
    return hr;
  });
}

HRESULT CKelTest::AttachRack(IUnknown* rack) {
  m_spRack = ComPtr<IUnknown>(rack);
  m_spArcheonManager.reset();
  m_spFileLocator.reset();
  m_spOptions.reset();
  if (!rack) return S_OK;
  ComPtr<IObjectRack> objectRack;
  RETURN_HR_IF(E_FAIL, FAILED(QueryObjectRack(rack, &objectRack)));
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
  RETURN_HR_IF(E_FAIL, !m_spRunner);
  m_nCallTimeout = kDefaultCallTimeoutSec;
  m_nLaunchTimeout = kDefaultLaunchTimeoutSec;
  if (!m_spOptions) return S_OK;
  if (auto value = ReadIntegerOption(m_spOptions.get(), L"KovrinCallTimeoutSec")) m_nCallTimeout = *value;
  if (auto value = ReadIntegerOption(m_spOptions.get(), L"KovrinLaunchTimeoutSec")) m_nLaunchTimeout = *value;
  return S_OK;
}

STDMETHODIMP CKelTest::InterfaceSupportsErrorInfo(REFIID riid) {
  return SupportsErrorInfo(riid, {&IID_IKelTest, &IID_IKelTest2, &IID_KELTest});
}

}  // namespace pontis
