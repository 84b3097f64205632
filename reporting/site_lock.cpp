#include "reporting/site_lock.h"

#include <docobj.h>
#include <exdisp.h>
#include <mshtml.h>
#include <objsafe.h>
#include <oleidl.h>
#include <servprov.h>
#include <shlguid.h>
#include <urlmon.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "reporting/local_page.h"
#include "support/com/owners.h"

namespace pontis {
namespace {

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

// The drives whose pages count as local: this machine's own, not a mapped network drive.
bool DriveIsLocalHere(wchar_t letter) {
  const wchar_t root[] = {letter, L':', L'\\', L'\0'};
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

}  // namespace

bool SiteAllowsReports(IUnknown* site, DWORD safetyEnabled) {
  const std::vector<std::wstring> addresses = site ? SiteAddresses(site) : std::vector<std::wstring>();
  if (addresses.empty()) return (safetyEnabled & INTERFACESAFE_FOR_UNTRUSTED_CALLER) == 0;
  for (const std::wstring& address : addresses) {
    if (!IsLocalDrivePage(address, DriveIsLocalHere)) return false;
    const std::optional<DWORD> zone = ZoneOf(site, address);
    if (zone && *zone != URLZONE_LOCAL_MACHINE) return false;
  }
  return true;
}

}  // namespace pontis
