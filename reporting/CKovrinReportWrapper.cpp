#include "reporting/CKovrinReportWrapper.h"

#include <docobj.h>
#include <exdisp.h>
#include <mshtml.h>
#include <oleidl.h>
#include <servprov.h>
#include <shlguid.h>
#include <urlmon.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/contracts/result_codes.h"
#include "engine/trace/traced_runner.h"
#include "engine/trace/watched_runner.h"
#include "support/resource_ids.h"
#include "reporting/password_protection.h"
#include "support/clock.h"
#include "support/com/hresult.h"
#include "support/host_message.h"
#include "support/module.h"
#include "support/operation.h"
#include "support/text_format.h"
#include "support/trace.h"

namespace pontis {
namespace {

constexpr wchar_t kLaunchCommandLine[] = L"-addins_select_timeout 0 -dont_show_welcome -silent_init";
constexpr std::uint32_t kPollPauseMs = 1000;
constexpr int kMaxPolls = 90;
constexpr DWORD kSafetySupported = INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;

// The runner's main window: while it exists the runner is up or coming up, and must not be
// launched a second time.
bool RunnerWindowExists() noexcept { return FindWindowW(kRunnerWindowClass, kRunnerWindowTitle) != nullptr; }

// A plain OK box under the opener's caption. Nothing thrown here may stop the opener.
void ShowReportMessage(UINT id, std::initializer_list<std::wstring_view> values = {}) noexcept {
  try {
    ShowHostMessage(FormatText(LoadText(id), values), 0, LoadText(IDS_OPEN_KOVRIN_REPORT).c_str());
  } catch (...) {
  }
}

// The address of an HTML document, when the object is one.
std::optional<std::wstring> DocumentAddress(IUnknown* object) {
  ComPtr<IHTMLDocument2> document;
  Bstr url;
  if (object && SUCCEEDED(object->QueryInterface(IID_IHTMLDocument2, document.receive_void())) && document &&
      SUCCEEDED(document->get_URL(url.receive()))) {
    return url.str();
  }
  return std::nullopt;
}

// Where the site says the page is, through every route a page's container offers:
//   - the document the object is in, a frame's own where the page has frames: the
//     container of the client site (IOleClientSite::GetContainer), or the container's
//     document service (SID_SContainerDispatch), as an HTML document's URL;
//   - the browser that shows the page (SID_SWebBrowserApp, IWebBrowser2::get_LocationURL),
//     what a browser gives objects created by a page's script: the top-level page;
//   - the container document's moniker (IOleClientSite::GetMoniker, its display name),
//     what an embedding container gives.
// Routes that give no answer add nothing.
std::vector<std::wstring> SiteAddresses(IUnknown* site) {
  std::vector<std::wstring> addresses;
  ComPtr<IServiceProvider> services;
  if (SUCCEEDED(site->QueryInterface(IID_IServiceProvider, services.receive_void())) && services) {
    ComPtr<IUnknown> document;
    if (SUCCEEDED(services->QueryService(SID_SContainerDispatch, IID_IUnknown, document.receive_void()))) {
      if (auto address = DocumentAddress(document.get())) addresses.push_back(std::move(*address));
    }
    ComPtr<IWebBrowser2> browser;
    Bstr url;
    if (SUCCEEDED(services->QueryService(SID_SWebBrowserApp, IID_IWebBrowser2, browser.receive_void())) && browser &&
        SUCCEEDED(browser->get_LocationURL(url.receive()))) {
      addresses.push_back(url.str());
    }
  }
  ComPtr<IOleClientSite> clientSite;
  if (SUCCEEDED(site->QueryInterface(IID_IOleClientSite, clientSite.receive_void())) && clientSite) {
    ComPtr<IOleContainer> container;
    if (SUCCEEDED(clientSite->GetContainer(container.receive()))) {
      if (auto address = DocumentAddress(container.get())) addresses.push_back(std::move(*address));
    }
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

// True when text starts with prefix, compared without regard to ASCII case.
bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix) noexcept {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (AsciiLower(text[i]) != AsciiLower(prefix[i])) return false;
  }
  return true;
}

// "X:\..." or "X:/..." (or "X|/...", the old URL form of a drive) on a drive of this
// machine: a mapped network drive is a share under another name.
bool IsLocalDrivePath(std::wstring_view path) noexcept {
  if (path.size() < 3) return false;
  const wchar_t letter = AsciiLower(path[0]);
  if (letter < L'a' || letter > L'z' || (path[1] != L':' && path[1] != L'|') || (path[2] != L'\\' && path[2] != L'/')) {
    return false;
  }
  const wchar_t root[] = {path[0], L':', L'\\', L'\0'};
  switch (GetDriveTypeW(root)) {
    case DRIVE_FIXED:
    case DRIVE_REMOVABLE:
    case DRIVE_CDROM:
    case DRIVE_RAMDISK:
      return true;
    default:
      return false;
  }
}

// A page on a local drive: a file: URL with no host (or "localhost") and a drive path, or
// the plain drive path a file moniker names. Pages on a share (file://server/..., \\server\...)
// and every other scheme are not local: a share's pages may come from anyone.
bool IsLocalDrivePage(std::wstring_view address) noexcept {
  if (!StartsWithNoCase(address, L"file:")) return IsLocalDrivePath(address);
  std::wstring_view rest = address.substr(5);
  if (StartsWithNoCase(rest, L"///")) {
    rest.remove_prefix(3);
  } else if (StartsWithNoCase(rest, L"//localhost/")) {
    rest.remove_prefix(12);
  } else if (StartsWithNoCase(rest, L"//")) {
    rest.remove_prefix(2);  // "file://C:/..." as some hosts write it; a host name fails below
  }
  return IsLocalDrivePath(rest);
}

// The zone the page's address belongs to, when the system's URL security manager (or the
// container's own, which the site may offer and which is asked first) answers; nothing
// when neither answers. A downloaded file that carries the mark of the Internet is mapped
// to the Internet zone.
std::optional<DWORD> ZoneOf(IUnknown* site, const std::wstring& address) {
  ComPtr<IServiceProvider> services;
  if (SUCCEEDED(site->QueryInterface(IID_IServiceProvider, services.receive_void())) && services) {
    ComPtr<IInternetSecurityManager> custom;
    DWORD zone = URLZONE_INVALID;
    if (SUCCEEDED(services->QueryService(SID_SInternetSecurityManager, IID_IInternetSecurityManager,
                                         custom.receive_void())) &&
        custom) {
      const HRESULT hr = custom->MapUrlToZone(address.c_str(), &zone, 0);
      if (hr != INET_E_DEFAULT_ACTION && SUCCEEDED(hr)) return zone;
    }
  }
  ComPtr<IInternetSecurityManager> system;
  DWORD zone = URLZONE_INVALID;
  if (SUCCEEDED(CoInternetCreateSecurityManager(nullptr, system.receive(), 0)) && system &&
      SUCCEEDED(system->MapUrlToZone(address.c_str(), &zone, 0))) {
    return zone;
  }
  return std::nullopt;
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
  if (m_spRunner && !RunnerEnded(m_spRunnerWatch)) return true;
  if (SUCCEEDED(CreateRunner(IID_IRunnerAutomation, m_spRunner.receive_void(), m_bTrace)) && m_spRunner) {
    // The watched view right in front of the runner object, the traced one in front of it.
    m_spRunnerWatch = WatchRunnerViews(FixedCallTimeoutSec(), m_nAnswerGrace, m_bTrace, &m_spRunner);
    if (m_bTrace) TraceRunnerViews(&m_spRunner);
    return true;
  }
  m_spRunner.reset();
  ShowReportMessage(IDS_CANNOT_START_KOVRIN);
  return false;
}

STDMETHODIMP CKovrinReportWrapper::OpenReport(long nTestId, long nRunId, BSTR bstrFSTestPath, BSTR bstrFSResPath,
                                              BSTR bstrCurArcheonServer, BSTR bstrCurArcheonDataBase,
                                              BSTR bstrCurArcheonUser, BSTR bstrCurArcheonPassword) {
  const auto arguments = [&] {
    return TraceList({TraceNumber(nTestId), TraceNumber(nRunId), TraceText(bstrFSTestPath), TraceText(bstrFSResPath),
                      TraceText(bstrCurArcheonServer), TraceText(bstrCurArcheonDataBase), TraceText(bstrCurArcheonUser),
                      TraceSecret()});
  };
  const auto open = [&]() -> HRESULT {
    RETURN_HR_IF(E_ACCESSDENIED, !SiteAllowsReports());
    RETURN_HR_IF(E_FAIL, !EnsureRunnerObject());
    if (!PrepareRunnerForReport()) return S_OK;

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
  return RunOperation(m_bTrace, L"OpenReport", NoGuard(), arguments, [&] { return OutcomeOf(open()); });
}

HRESULT CKovrinReportWrapper::OutcomeOf(HRESULT hr) {
  if (!RunnerEnded(m_spRunnerWatch)) return hr;
  // Its process is gone, and the hold on it with it. The object stays until the next
  // OpenReport replaces it, so that an OpenReport the host let in meanwhile keeps its runner.
  m_bRunnerStarted = false;
  ShowReportMessage(IDS_KOVRIN_DID_NOT_ANSWER, {std::to_wstring(m_spRunnerWatch->BoundSeconds())});
  return E_FAIL;
}

bool CKovrinReportWrapper::PrepareRunnerForReport() {
  Clock& clock = CurrentClock();
  Bstr status;
  if (SUCCEEDED(m_spRunner->GetRunnerStatus(kApplicationStatus, 0, status.receive())) &&
      status.view() == kStatusReady) {
    return true;
  }
  if (RunnerEnded(m_spRunnerWatch)) return false;

  // An empty status (a failed call that left no text included) means the runner is not up.
  if (status.empty()) {
    if (!RunnerWindowExists()) {
      const Bstr commandLine(kLaunchCommandLine);
      // Also a runner that died at the first status query: the user learns that it did
      // not come up, as for one that never becomes ready.
      const HRESULT launched = m_spRunner->LaunchRunner(commandLine.get());
      if (RunnerEnded(m_spRunnerWatch)) return false;
      if (FAILED(launched)) {
        ShowReportMessage(IDS_UNABLE_TO_START);
        return false;
      }
    }
    // A runner that reports itself started at the last poll has started, as one that is
    // ready at the last status poll is ready.
    bool started = false;
    for (int poll = 1; poll <= kMaxPolls && !started && !RunnerEnded(m_spRunnerWatch); ++poll) {
      clock.Sleep(kPollPauseMs);
      long starting = 1;
      started = SUCCEEDED(m_spRunner->IsStarting(0, &starting)) && starting == 0;
    }
    if (!started) return false;
    m_bRunnerStarted = true;
  }

  int polls = 0;
  do {
    clock.Sleep(kPollPauseMs);
    ++polls;
    m_spRunner->GetRunnerStatus(kApplicationStatus, 0, status.receive());
  } while (polls < kMaxPolls && status.view() != kStatusReady && status.view() != kStatusBusy &&
           !RunnerEnded(m_spRunnerWatch));
  if (RunnerEnded(m_spRunnerWatch)) return false;

  if (status.view() == kStatusBusy) {
    ShowReportMessage(IDS_KOVRIN_BUSY);
    return false;
  }
  // "READY" at the last allowed poll is ready.
  if (status.view() != kStatusReady) {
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
    if (!IsLocalDrivePage(address)) return false;
    const std::optional<DWORD> zone = ZoneOf(m_spSite.get(), address);
    if (zone && *zone != URLZONE_LOCAL_MACHINE) return false;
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
