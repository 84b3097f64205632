#include "reporting/CKovrinReportWrapper.h"

#include <exdisp.h>
#include <oleidl.h>
#include <servprov.h>
#include <shlguid.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/com/hresult.h"
#include "frame/module.h"
#include "frame/resource.h"
#include "reporting/password_protection.h"
#include "support/clock.h"
#include "support/host_message.h"

namespace pontis {
namespace {

constexpr wchar_t kLaunchCommandLine[] = L"-addins_select_timeout 0 -dont_show_welcome -silent_init";
constexpr std::uint32_t kPollPauseMs = 1000;
constexpr int kMaxPolls = 90;
constexpr DWORD kSafetySupported = INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;

// The runner's main window: while it exists the runner is up or coming up, and must not be
// launched a second time.
bool RunnerWindowExists() noexcept { return FindWindowW(L"CRVWClass", L"CRV") != nullptr; }

// A plain OK box under the opener's caption. Nothing thrown here may stop the opener.
void ShowReportMessage(UINT id) noexcept {
  try {
    ShowHostMessage(LoadText(id), 0, LoadText(IDS_OPEN_KOVRIN_REPORT).c_str());
  } catch (...) {
  }
}

// A text from COM's task allocator, freed with CoTaskMemFree.
class TaskMemText {
 public:
  TaskMemText() noexcept = default;
  TaskMemText(const TaskMemText&) = delete;
  TaskMemText& operator=(const TaskMemText&) = delete;
  ~TaskMemText() { CoTaskMemFree(text_); }
  const wchar_t* get() const noexcept { return text_; }
  LPOLESTR* receive() noexcept {
    CoTaskMemFree(std::exchange(text_, nullptr));
    return &text_;
  }

 private:
  LPOLESTR text_ = nullptr;
};

// Where the site says the page is, through the two routes a page's container offers: the
// browser that shows the page (the site's IServiceProvider, SID_SWebBrowserApp,
// IWebBrowser2::get_LocationURL; what a browser gives objects created by a page's script) and
// the container document's moniker (IOleClientSite::GetMoniker, its display name; what an
// embedding container gives). Routes that give no answer add nothing.
std::vector<std::wstring> SiteAddresses(IUnknown* site) {
  std::vector<std::wstring> addresses;
  ComPtr<IServiceProvider> services;
  if (SUCCEEDED(site->QueryInterface(IID_IServiceProvider, services.receive_void())) && services) {
    ComPtr<IWebBrowser2> browser;
    Bstr url;
    if (SUCCEEDED(services->QueryService(SID_SWebBrowserApp, IID_IWebBrowser2, browser.receive_void())) && browser &&
        SUCCEEDED(browser->get_LocationURL(url.receive()))) {
      addresses.push_back(url.str());
    }
  }
  ComPtr<IOleClientSite> clientSite;
  if (SUCCEEDED(site->QueryInterface(IID_IOleClientSite, clientSite.receive_void())) && clientSite) {
    ComPtr<IMoniker> moniker;
    ComPtr<IBindCtx> bindContext;
    TaskMemText name;
    if (SUCCEEDED(clientSite->GetMoniker(OLEGETMONIKER_ONLYIFTHERE, OLEWHICHMK_CONTAINER, moniker.receive())) &&
        moniker && SUCCEEDED(CreateBindCtx(0, bindContext.receive())) &&
        SUCCEEDED(moniker->GetDisplayName(bindContext.get(), nullptr, name.receive())) && name.get()) {
      addresses.emplace_back(name.get());
    }
  }
  return addresses;
}

// A page in a file: a file: URL (the scheme compared without regard to case), or the plain
// path a file moniker names, with a drive or on a share. Shares count, since the host's
// report folders may live on one.
bool IsLocalFileAddress(std::wstring_view address) {
  const auto asciiLower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
  constexpr std::wstring_view kScheme = L"file:";
  if (address.size() >= kScheme.size()) {
    bool scheme = true;
    for (size_t i = 0; i < kScheme.size() && scheme; ++i) scheme = asciiLower(address[i]) == kScheme[i];
    if (scheme) return true;
  }
  const bool drivePath = address.size() >= 3 && asciiLower(address[0]) >= L'a' && asciiLower(address[0]) <= L'z' &&
                         address[1] == L':' && (address[2] == L'\\' || address[2] == L'/');
  const bool sharePath = address.size() >= 3 && address[0] == L'\\' && address[1] == L'\\';
  return drivePath || sharePath;
}

bool IsSafetyInterface(REFIID riid) noexcept {
  return IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, IID_IKovrinReportWrapper);
}

// The decrypted password as a BSTR for the runner, wiped before it is freed.
class SecretBstr {
 public:
  explicit SecretBstr(std::wstring text) : bstr_(text) { SecureZeroMemory(text.data(), text.size() * sizeof(wchar_t)); }
  SecretBstr(const SecretBstr&) = delete;
  SecretBstr& operator=(const SecretBstr&) = delete;
  ~SecretBstr() {
    if (bstr_.get()) SecureZeroMemory(bstr_.get(), bstr_.length() * sizeof(wchar_t));
  }
  BSTR get() const noexcept { return bstr_.get(); }

 private:
  Bstr bstr_;
};

}  // namespace

CKovrinReportWrapper::~CKovrinReportWrapper() {
  if (m_bRunnerStarted && m_spRunner) {
    long stillHeld = 0;
    m_spRunner->ReleaseRunner(&stillHeld);
  }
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

HRESULT CKovrinReportWrapper::FinalConstruct() noexcept {
  if (FAILED(CoCreateInstance(CLSID_RunnerAutomation, nullptr, CLSCTX_ALL, IID_IRunnerAutomation,
                              m_spRunner.receive_void()))) {
    m_spRunner.reset();
    ShowReportMessage(IDS_CANNOT_START_KOVRIN);
  }
  return S_OK;
}

STDMETHODIMP CKovrinReportWrapper::OpenReport(long nTestId, long nRunId, BSTR bstrFSTestPath, BSTR bstrFSResPath,
                                              BSTR bstrCurArcheonServer, BSTR bstrCurArcheonDataBase,
                                              BSTR bstrCurArcheonUser, BSTR bstrCurArcheonPassword) {
  return ComBoundary([&]() -> HRESULT {
    RETURN_HR_IF(E_ACCESSDENIED, !SiteAllowsReports());
    RETURN_HR_IF(E_FAIL, !m_spRunner);
    if (!PrepareRunnerForReport()) return S_OK;

    // The runner is handed real BSTRs, whatever the script passed.
    const Bstr empty(L"");
    long rc = 0;
    HRESULT hr = S_OK;
    if (nRunId != 0) {
      const Bstr server(BstrView(bstrCurArcheonServer));
      const Bstr database(BstrView(bstrCurArcheonDataBase));
      const Bstr user(BstrView(bstrCurArcheonUser));
      const SecretBstr password(UnprotectPassword(BstrView(bstrCurArcheonPassword)));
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
  });
}

bool CKovrinReportWrapper::PrepareRunnerForReport() {
  Clock& clock = CurrentClock();
  Bstr status;
  if (SUCCEEDED(m_spRunner->GetRunnerStatus(1, 0, status.receive())) && status.view() == L"READY") return true;

  // An empty status (a failed call that left no text included) means the runner is not up.
  if (status.empty()) {
    if (!RunnerWindowExists()) {
      const Bstr commandLine(kLaunchCommandLine);
      if (FAILED(m_spRunner->LaunchRunner(commandLine.get()))) return false;
    }
    int polls = 0;
    for (;;) {
      clock.Sleep(kPollPauseMs);
      ++polls;
      long starting = 1;
      if (SUCCEEDED(m_spRunner->IsStarting(0, &starting)) && starting == 0) break;
      if (polls == kMaxPolls) break;
    }
    // Started only at the last poll counts as not started.
    if (polls == kMaxPolls) return false;
    m_bRunnerStarted = true;
  }

  int polls = 0;
  do {
    clock.Sleep(kPollPauseMs);
    ++polls;
    m_spRunner->GetRunnerStatus(1, 0, status.receive());
  } while (polls < kMaxPolls && status.view() != L"READY" && status.view() != L"BUSY");

  if (status.view() == L"BUSY") {
    ShowReportMessage(IDS_KOVRIN_BUSY);
    return false;
  }
  // Also when the last poll saw "READY".
  if (polls == kMaxPolls) {
    ShowReportMessage(IDS_UNABLE_TO_START);
    return false;
  }
  return true;
}

bool CKovrinReportWrapper::SiteAllowsReports() const {
  // A page tells its address through its site. A site that tells none is a script host's
  // (cscript's JScript sites the objects it creates): no page, unless a host marked the
  // object for untrusted callers and so said it serves one.
  const std::vector<std::wstring> addresses =
      m_spSite ? SiteAddresses(m_spSite.get()) : std::vector<std::wstring>();
  if (addresses.empty()) return (m_dwSafetyEnabled & INTERFACESAFE_FOR_UNTRUSTED_CALLER) == 0;
  for (const std::wstring& address : addresses) {
    if (!IsLocalFileAddress(address)) return false;
  }
  return true;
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
  RETURN_HR_IF(E_FAIL, !m_spSite);
  return m_spSite->QueryInterface(riid, site);
}

STDMETHODIMP CKovrinReportWrapper::GetInterfaceSafetyOptions(REFIID riid, DWORD* supported, DWORD* enabled) {
  RETURN_IF_NULL_OUT(supported);
  RETURN_IF_NULL_OUT(enabled);
  *supported = 0;
  *enabled = 0;
  RETURN_HR_IF(E_NOINTERFACE, !IsSafetyInterface(riid));
  *supported = kSafetySupported;
  *enabled = m_dwSafetyEnabled;
  return S_OK;
}

STDMETHODIMP CKovrinReportWrapper::SetInterfaceSafetyOptions(REFIID riid, DWORD mask, DWORD enabled) {
  RETURN_HR_IF(E_NOINTERFACE, !IsSafetyInterface(riid));
  // An option the object does not support cannot be promised.
  RETURN_HR_IF(E_FAIL, (mask & ~kSafetySupported) != 0);
  m_dwSafetyEnabled = (m_dwSafetyEnabled & ~mask) | (enabled & mask);
  return S_OK;
}

}  // namespace pontis
