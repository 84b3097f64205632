#include "engine/CKelTest.h"

#include <string>

#include "engine/host_options.h"

namespace pontis {
namespace {

constexpr long kDefaultCallTimeoutSec = 600;
constexpr long kDefaultLaunchTimeoutSec = 90;

// Copies a script's text into a field; a null BSTR empties it.
void CopyText(Bstr& field, BSTR value) { field.assign(BstrView(value)); }

// GetRackObject into an owner; a success without an object counts as a failure.
template <class T>
HRESULT GetRackObject(IObjectRack* rack, const wchar_t* name, REFIID iid, ComPtr<T>* out) {
  HRESULT hr = rack->GetRackObject(name, iid, out->receive_void());
  if (FAILED(hr)) {
    out->reset();
    return hr;
  }
  return *out ? S_OK : E_FAIL;
}

}  // namespace

CKelTest::CKelTest() = default;

CKelTest::~CKelTest() {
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

STDMETHODIMP CKelTest::SetArcheonParams(BSTR ServerName, BSTR DomainName, BSTR ProjectName, BSTR UserName,
                                        BSTR Password) {
  return ComBoundary([&] {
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
    CopyText(m_bstrTestSetParam, bstrTestSet);
    return S_OK;
  });
}

STDMETHODIMP CKelTest::SetResultsFolder(BSTR ResultsFolder) {
  return ComBoundary([&] {
    CopyText(m_bstrResultsFolder, ResultsFolder);
    return S_OK;
  });
}

STDMETHODIMP CKelTest::SetCommandLineParameters(BSTR CommandLine) {
  if (CommandLine == nullptr) return FailWithoutMessage(E_FAIL);
  return ComBoundary([&] {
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
  return ComBoundary([&] { return AttachRack(rack); });
}

HRESULT CKelTest::AttachRack(IUnknown* rack) {
  m_spRack = ComPtr<IUnknown>(rack);
  if (!rack) {
    m_spArcheonManager.reset();
    m_spFileLocator.reset();
    m_spOptions.reset();
    return S_OK;
  }
  ComPtr<IObjectRack> objectRack;
  RETURN_HR_IF(E_FAIL, FAILED(m_spRack.query(IID_IObjectRack, &objectRack)) || !objectRack);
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
