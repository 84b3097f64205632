// The report opener: the runner object made by the first report opened, bringing the
// runner up (reused, launched, waited for, busy, never ready), the file-system and the
// Archeon report, the password handed to the runner, the release at destruction, and the
// lock to local pages once a container sites the object.
// All waits pass on the virtual clock; the runner's main window is a real window and needs
// a display.

#include <windows.h>
#include <docobj.h>
#include <exdisp.h>
#include <mshtml.h>
#include <objsafe.h>
#include <ocidl.h>
#include <oleidl.h>
#include <servprov.h>
#include <urlmon.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/contracts/host.h"
#include "frame/resource.h"
#include "reporting/CKovrinReportWrapper.h"
#include "reporting/password_protection.h"
#include "standins/runner_registration.h"
#include "standins/standin_runner.h"
#include "standins/standin_shell.h"
#include "standins/virtual_clock.h"
#include "support/com/object.h"
#include "support/module.h"
#include "tests/win/trace_switch.h"

namespace pontis::test {

// The browser as the opener asks it for the page's address: IWebBrowser2 up to
// get_LocationURL, its slot 30 (7-29 are GoBack to get_LocationName). Declared outside an
// anonymous namespace: the module calls it through the platform's declaration.
struct IBrowserLocation : public IDispatch {
  /* 07 */ PONTIS_RESERVED_SLOT(07);
  /* 08 */ PONTIS_RESERVED_SLOT(08);
  /* 09 */ PONTIS_RESERVED_SLOT(09);
  /* 10 */ PONTIS_RESERVED_SLOT(10);
  /* 11 */ PONTIS_RESERVED_SLOT(11);
  /* 12 */ PONTIS_RESERVED_SLOT(12);
  /* 13 */ PONTIS_RESERVED_SLOT(13);
  /* 14 */ PONTIS_RESERVED_SLOT(14);
  /* 15 */ PONTIS_RESERVED_SLOT(15);
  /* 16 */ PONTIS_RESERVED_SLOT(16);
  /* 17 */ PONTIS_RESERVED_SLOT(17);
  /* 18 */ PONTIS_RESERVED_SLOT(18);
  /* 19 */ PONTIS_RESERVED_SLOT(19);
  /* 20 */ PONTIS_RESERVED_SLOT(20);
  /* 21 */ PONTIS_RESERVED_SLOT(21);
  /* 22 */ PONTIS_RESERVED_SLOT(22);
  /* 23 */ PONTIS_RESERVED_SLOT(23);
  /* 24 */ PONTIS_RESERVED_SLOT(24);
  /* 25 */ PONTIS_RESERVED_SLOT(25);
  /* 26 */ PONTIS_RESERVED_SLOT(26);
  /* 27 */ PONTIS_RESERVED_SLOT(27);
  /* 28 */ PONTIS_RESERVED_SLOT(28);
  /* 29 */ PONTIS_RESERVED_SLOT(29);
  /* 30 */ virtual HRESULT STDMETHODCALLTYPE get_LocationURL(BSTR* url) = 0;
};

// An HTML document as the opener asks it for its address: IHTMLDocument2 up to get_URL,
// its slot 40 (7 is IHTMLDocument's get_Script, 8-39 get_all to get_referrer... in the
// interface's order).
struct IDocumentLocation : public IDispatch {
  /* 07 */ PONTIS_RESERVED_SLOT(07);
  /* 08 */ PONTIS_RESERVED_SLOT(08);
  /* 09 */ PONTIS_RESERVED_SLOT(09);
  /* 10 */ PONTIS_RESERVED_SLOT(10);
  /* 11 */ PONTIS_RESERVED_SLOT(11);
  /* 12 */ PONTIS_RESERVED_SLOT(12);
  /* 13 */ PONTIS_RESERVED_SLOT(13);
  /* 14 */ PONTIS_RESERVED_SLOT(14);
  /* 15 */ PONTIS_RESERVED_SLOT(15);
  /* 16 */ PONTIS_RESERVED_SLOT(16);
  /* 17 */ PONTIS_RESERVED_SLOT(17);
  /* 18 */ PONTIS_RESERVED_SLOT(18);
  /* 19 */ PONTIS_RESERVED_SLOT(19);
  /* 20 */ PONTIS_RESERVED_SLOT(20);
  /* 21 */ PONTIS_RESERVED_SLOT(21);
  /* 22 */ PONTIS_RESERVED_SLOT(22);
  /* 23 */ PONTIS_RESERVED_SLOT(23);
  /* 24 */ PONTIS_RESERVED_SLOT(24);
  /* 25 */ PONTIS_RESERVED_SLOT(25);
  /* 26 */ PONTIS_RESERVED_SLOT(26);
  /* 27 */ PONTIS_RESERVED_SLOT(27);
  /* 28 */ PONTIS_RESERVED_SLOT(28);
  /* 29 */ PONTIS_RESERVED_SLOT(29);
  /* 30 */ PONTIS_RESERVED_SLOT(30);
  /* 31 */ PONTIS_RESERVED_SLOT(31);
  /* 32 */ PONTIS_RESERVED_SLOT(32);
  /* 33 */ PONTIS_RESERVED_SLOT(33);
  /* 34 */ PONTIS_RESERVED_SLOT(34);
  /* 35 */ PONTIS_RESERVED_SLOT(35);
  /* 36 */ PONTIS_RESERVED_SLOT(36);
  /* 37 */ PONTIS_RESERVED_SLOT(37);
  /* 38 */ PONTIS_RESERVED_SLOT(38);
  /* 39 */ PONTIS_RESERVED_SLOT(39);
  /* 40 */ virtual HRESULT STDMETHODCALLTYPE get_URL(BSTR* url) = 0;
};

namespace {

using standins::Call;
using standins::ShellClassRegistration;
using standins::StandinObject;
using standins::StandinRunner;

// The exact command line the opener must pass when it launches the runner. The bring-up test
// compares it as the single argument of LaunchRunner, so a changed option or a changed order of
// options fails there.
const wchar_t kLaunchLine[] = L"-addins_select_timeout 0 -dont_show_welcome -silent_init";

// ---- A page's container, as far as the opener asks it ----

// Operation: get_LocationURL {}.
class StandinBrowser final : public IBrowserLocation, public StandinObject {
 public:
  // The base gets the operation name that get_LocationURL reports through Answer; the two strings
  // have to match for the call to be recorded under the announced name.
  explicit StandinBrowser(std::wstring url) : StandinObject({"get_LocationURL"}), url_(std::move(url)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // IWebBrowser2 is answered with the shortened IBrowserLocation, which declares nothing after
    // slot 30. A caller may therefore use the pointer up to get_LocationURL; a later method of the
    // real interface has no counterpart here.
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IDispatch) && !IsEqualIID(iid, IID_IWebBrowser2)) {
      return E_NOINTERFACE;
    }
    *object = static_cast<IBrowserLocation*>(this);
    AddRef();
    return S_OK;
  }
  PONTIS_STANDIN_REFCOUNT
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  PONTIS_STANDIN_RESERVED(07)
  PONTIS_STANDIN_RESERVED(08)
  PONTIS_STANDIN_RESERVED(09)
  PONTIS_STANDIN_RESERVED(10)
  PONTIS_STANDIN_RESERVED(11)
  PONTIS_STANDIN_RESERVED(12)
  PONTIS_STANDIN_RESERVED(13)
  PONTIS_STANDIN_RESERVED(14)
  PONTIS_STANDIN_RESERVED(15)
  PONTIS_STANDIN_RESERVED(16)
  PONTIS_STANDIN_RESERVED(17)
  PONTIS_STANDIN_RESERVED(18)
  PONTIS_STANDIN_RESERVED(19)
  PONTIS_STANDIN_RESERVED(20)
  PONTIS_STANDIN_RESERVED(21)
  PONTIS_STANDIN_RESERVED(22)
  PONTIS_STANDIN_RESERVED(23)
  PONTIS_STANDIN_RESERVED(24)
  PONTIS_STANDIN_RESERVED(25)
  PONTIS_STANDIN_RESERVED(26)
  PONTIS_STANDIN_RESERVED(27)
  PONTIS_STANDIN_RESERVED(28)
  PONTIS_STANDIN_RESERVED(29)
  HRESULT STDMETHODCALLTYPE get_LocationURL(BSTR* url) override {
    // Answer comes before the pointer check, so a call with a null pointer is reported too.
    Answer("get_LocationURL", {});
    // The explicit length makes an empty address an allocated BSTR of length 0 with S_OK, not a
    // null pointer. The row "browser without an address" thus tests an address that is empty, not
    // a call that fails. The caller frees the string.
    if (!url) return E_POINTER;
    *url = SysAllocStringLen(url_.data(), static_cast<UINT>(url_.size()));
    return *url ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::wstring url_;
};

// The document an object is in, as its container shows it: an OLE container and an HTML
// document that tells its address. Operation: get_URL {}.
class StandinDocument final : public IDocumentLocation, public IOleContainer, public StandinObject {
 public:
  // Like the browser, the document names its one address operation for the base and keeps the
  // address it was given unchanged, so a row of the site table can pass any text, well formed or
  // not.
  explicit StandinDocument(std::wstring url) : StandinObject({"get_URL"}), url_(std::move(url)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // The object has two COM bases, hence two IUnknown parts. IUnknown is answered through the
    // IDocumentLocation part whichever interface is asked, which keeps the identity COM demands:
    // two pointers to the same object compare equal after a query for IUnknown.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, IID_IHTMLDocument) ||
        IsEqualIID(iid, IID_IHTMLDocument2)) {
      *object = static_cast<IDocumentLocation*>(this);
    } else if (IsEqualIID(iid, IID_IOleContainer) || IsEqualIID(iid, IID_IParseDisplayName)) {
      *object = static_cast<IOleContainer*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  PONTIS_STANDIN_REFCOUNT
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  PONTIS_STANDIN_RESERVED(07)
  PONTIS_STANDIN_RESERVED(08)
  PONTIS_STANDIN_RESERVED(09)
  PONTIS_STANDIN_RESERVED(10)
  PONTIS_STANDIN_RESERVED(11)
  PONTIS_STANDIN_RESERVED(12)
  PONTIS_STANDIN_RESERVED(13)
  PONTIS_STANDIN_RESERVED(14)
  PONTIS_STANDIN_RESERVED(15)
  PONTIS_STANDIN_RESERVED(16)
  PONTIS_STANDIN_RESERVED(17)
  PONTIS_STANDIN_RESERVED(18)
  PONTIS_STANDIN_RESERVED(19)
  PONTIS_STANDIN_RESERVED(20)
  PONTIS_STANDIN_RESERVED(21)
  PONTIS_STANDIN_RESERVED(22)
  PONTIS_STANDIN_RESERVED(23)
  PONTIS_STANDIN_RESERVED(24)
  PONTIS_STANDIN_RESERVED(25)
  PONTIS_STANDIN_RESERVED(26)
  PONTIS_STANDIN_RESERVED(27)
  PONTIS_STANDIN_RESERVED(28)
  PONTIS_STANDIN_RESERVED(29)
  PONTIS_STANDIN_RESERVED(30)
  PONTIS_STANDIN_RESERVED(31)
  PONTIS_STANDIN_RESERVED(32)
  PONTIS_STANDIN_RESERVED(33)
  PONTIS_STANDIN_RESERVED(34)
  PONTIS_STANDIN_RESERVED(35)
  PONTIS_STANDIN_RESERVED(36)
  PONTIS_STANDIN_RESERVED(37)
  PONTIS_STANDIN_RESERVED(38)
  PONTIS_STANDIN_RESERVED(39)
  HRESULT STDMETHODCALLTYPE get_URL(BSTR* url) override {
    // Reported before the pointer is checked, as in the browser; the string goes to the caller,
    // who frees it.
    Answer("get_URL", {});
    if (!url) return E_POINTER;
    *url = SysAllocStringLen(url_.data(), static_cast<UINT>(url_.size()));
    return *url ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE ParseDisplayName(IBindCtx*, LPOLESTR, ULONG*, IMoniker**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumObjects(DWORD, IEnumUnknown**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockContainer(BOOL) override { return E_NOTIMPL; }

 private:
  std::wstring url_;
};

// A moniker that only tells its display name.
class NamedMoniker final : public IMoniker {
 public:
  explicit NamedMoniker(std::wstring name) : name_(std::move(name)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IMoniker)) return E_NOINTERFACE;
    *object = static_cast<IMoniker*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is copied to a local first because the object may be gone after the delete, and
    // reading refs_ for the return value would then touch freed memory.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsDirty() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Load(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Save(IStream*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE BindToObject(IBindCtx*, IMoniker*, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE BindToStorage(IBindCtx*, IMoniker*, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reduce(IBindCtx*, DWORD, IMoniker**, IMoniker**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ComposeWith(IMoniker*, BOOL, IMoniker**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Enum(BOOL, IEnumMoniker**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsEqual(IMoniker*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Hash(DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsRunning(IBindCtx*, IMoniker*, IMoniker*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTimeOfLastChange(IBindCtx*, IMoniker*, FILETIME*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Inverse(IMoniker**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CommonPrefixWith(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RelativePathTo(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* name) override {
    if (!name) return E_POINTER;
    *name = static_cast<LPOLESTR>(CoTaskMemAlloc((name_.size() + 1) * sizeof(wchar_t)));
    if (!*name) return E_OUTOFMEMORY;
    // wstring::copy writes the characters without a terminator, which is why the next statement
    // adds it in the extra place.
    name_.copy(*name, name_.size());
    (*name)[name_.size()] = L'\0';
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR, ULONG*, IMoniker**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE IsSystemMoniker(DWORD*) override { return E_NOTIMPL; }

 private:
  ~NamedMoniker() = default;
  std::wstring name_;
  ULONG refs_ = 1;
};

// The container's own URL security manager, as far as the opener asks it: every address
// maps to one zone, or the answer is left to the system's (INET_E_DEFAULT_ACTION).
class StandinSecurityManager final : public IInternetSecurityManager {
 public:
  // The answer and the zone are separate so that a row can give a zone and still have it withheld:
  // with a failing answer the zone is kept here but not told.
  explicit StandinSecurityManager(HRESULT answer, DWORD zone) : answer_(answer), zone_(zone) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IInternetSecurityManager)) return E_NOINTERFACE;
    *object = static_cast<IInternetSecurityManager*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE SetSecuritySite(IInternetSecurityMgrSite*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSecuritySite(IInternetSecurityMgrSite**) override { return E_NOTIMPL; }
  // The address and the flags are ignored, so the zone comes from the test row alone and can
  // contradict the address, as in a file: page that is put in the Internet zone.
  HRESULT STDMETHODCALLTYPE MapUrlToZone(LPCWSTR, DWORD* zone, DWORD) override {
    if (!zone) return E_POINTER;
    // INET_E_DEFAULT_ACTION is a failure code, so with that answer the caller's variable keeps its
    // old value and must not be read as a zone.
    if (SUCCEEDED(answer_)) *zone = zone_;
    return answer_;
  }
  HRESULT STDMETHODCALLTYPE GetSecurityId(LPCWSTR, BYTE*, DWORD*, DWORD_PTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ProcessUrlAction(LPCWSTR, DWORD, BYTE*, DWORD, BYTE*, DWORD, DWORD, DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE QueryCustomPolicy(LPCWSTR, REFGUID, BYTE**, DWORD*, BYTE*, DWORD, DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetZoneMapping(DWORD, LPCWSTR, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetZoneMappings(DWORD, IEnumString**, DWORD) override { return E_NOTIMPL; }

 private:
  ~StandinSecurityManager() = default;
  HRESULT answer_;
  DWORD zone_;
  ULONG refs_ = 1;
};

// What a site reveals; a route left out is not offered at all.
struct SiteRoutes {
  // The test tables fill this struct by position, for example {address, nullopt, false,
  // DWORD{zone}}. A new field belongs at the end; one put in between would shift the values of the
  // existing rows.
  std::optional<std::wstring> browser_url = std::nullopt;   // IServiceProvider, SID_SWebBrowserApp
  std::optional<std::wstring> moniker_name = std::nullopt;  // IOleClientSite::GetMoniker of the container
  // Read by GetMoniker after it has found a moniker_name, so it has no effect alone.
  bool file_moniker = false;                                // moniker_name is a path for CreateFileMoniker
  // The container's security manager (through the IServiceProvider): the zone it maps
  // every page to, or nothing when it has none.
  std::optional<DWORD> host_zone = std::nullopt;
  // Has an effect when host_zone is set, because the security manager is not made otherwise. Both
  // also need browser_url or service_document, without which the site does not offer
  // IServiceProvider at all.
  HRESULT host_zone_answer = S_OK;  // INET_E_DEFAULT_ACTION: it leaves the answer to the system
  // The address of the document the object is in (a frame's own in a page with frames), as
  // the client site's container shows it (IOleClientSite::GetContainer) ...
  std::optional<std::wstring> container_document = std::nullopt;
  // ... and as the container's document service does (SID_SContainerDispatch).
  std::optional<std::wstring> service_document = std::nullopt;
};

// Operations: QueryService {service, interface id}, GetMoniker {assign, which}, GetContainer {}.
class StandinSite final : public IServiceProvider, public IOleClientSite, public StandinObject {
 public:
  // The routes are fixed for the life of the site; a test that wants another page makes another
  // site and calls SetSite again.
  explicit StandinSite(SiteRoutes routes)
      : StandinObject({"QueryService", "GetMoniker", "GetContainer"}), routes_(std::move(routes)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // IUnknown is answered even by a site that reveals nothing, so that SetSite gets a valid
    // object. The pointer comes from the IServiceProvider part, but a query for that interface
    // still fails when no route needs it.
    if (IsEqualIID(iid, IID_IUnknown)) {
      *object = static_cast<IServiceProvider*>(this);
    } else if (IsEqualIID(iid, IID_IServiceProvider) && (routes_.browser_url || routes_.service_document)) {
      *object = static_cast<IServiceProvider*>(this);
    } else if (IsEqualIID(iid, IID_IOleClientSite) && (routes_.moniker_name || routes_.container_document)) {
      *object = static_cast<IOleClientSite*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  PONTIS_STANDIN_REFCOUNT

  HRESULT STDMETHODCALLTYPE QueryService(REFGUID service, REFIID iid, void** object) override {
    // The service id is recorded first and the interface id second. The site-lock test reads
    // args[0] to tell questions for the browser from those for other services.
    Answer("QueryService", {standins::GuidText(service), standins::GuidText(iid)});
    if (!object) return E_POINTER;
    *object = nullptr;
    // With no host_zone this question falls through the tests below and ends in E_NOINTERFACE, the
    // answer of a container that has no security manager of its own.
    if (IsEqualGUID(service, SID_SInternetSecurityManager) && routes_.host_zone) {
      auto* manager = new StandinSecurityManager(routes_.host_zone_answer, *routes_.host_zone);
      // The new object holds its creator's reference. The query adds the caller's and the Release
      // drops the creator's, so the caller is the one owner on success, and on failure the object
      // is destroyed here.
      const HRESULT hr = manager->QueryInterface(iid, object);
      manager->Release();
      return hr;
    }
    if (IsEqualGUID(service, SID_SContainerDispatch) && routes_.service_document) {
      return HandOut(new StandinDocument(*routes_.service_document), iid, object);
    }
    // SID_SWebBrowserApp is the same GUID as IID_IWebBrowserApp, so comparing with the interface
    // id recognises the service. Unknown services and a site without a browser share this refusal.
    if (!IsEqualGUID(service, IID_IWebBrowserApp) || !routes_.browser_url) return E_NOINTERFACE;
    auto* browser = new StandinBrowser(*routes_.browser_url);
    const HRESULT hr = browser->QueryInterface(iid, object);
    browser->Release();
    return hr;
  }

  HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD assign, DWORD which, IMoniker** moniker) override {
    Answer("GetMoniker", {standins::Num(static_cast<long>(assign)), standins::Num(static_cast<long>(which))});
    if (!moniker) return E_POINTER;
    *moniker = nullptr;
    // Other arguments are refused, so an opener that asked for the object's own moniker, or asked
    // to have one created, would get no address and the rows that allow a local page by its
    // moniker would fail.
    if (assign != OLEGETMONIKER_ONLYIFTHERE || which != OLEWHICHMK_CONTAINER) return E_INVALIDARG;
    // Reached when container_document alone made the site offer IOleClientSite: the interface is
    // there, but the container has no moniker to tell.
    if (!routes_.moniker_name) return E_FAIL;
    // The system's file moniker tells a plain path such as C:\reports\Pontis0.htm as its display
    // name, while NamedMoniker repeats the given text. The opener has to judge both forms.
    if (routes_.file_moniker) return CreateFileMoniker(routes_.moniker_name->c_str(), moniker);
    *moniker = new NamedMoniker(*routes_.moniker_name);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** container) override {
    Answer("GetContainer", {});
    if (!container) return E_POINTER;
    *container = nullptr;
    // Reached when moniker_name alone made the site offer IOleClientSite, the counterpart of the
    // refusal in GetMoniker.
    if (!routes_.container_document) return E_NOINTERFACE;
    return HandOut(new StandinDocument(*routes_.container_document), IID_IOleContainer,
                  reinterpret_cast<void**>(container));
  }
  HRESULT STDMETHODCALLTYPE ShowObject() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

 private:
  // Hands out one interface of a new document, which the caller then owns alone.
  static HRESULT HandOut(StandinDocument* document, REFIID iid, void** object) {
    // Taking the interface before giving up the creator's reference keeps the document alive in
    // between. If the query fails, the Release destroys the document and the error goes back to
    // the caller.
    const HRESULT hr = document->QueryInterface(iid, object);
    document->Release();
    return hr;
  }
  SiteRoutes routes_;
};

ComPtr<StandinSite> MakeSite(SiteRoutes routes) {
  ComPtr<StandinSite> site;
  site.attach(new StandinSite(std::move(routes)));
  return site;
}

// ---- The opener and its world ----

struct ReportArgs {
  // The defaults describe a file-system report, because run_id is 0. A test that sets run_id to a
  // nonzero value gets an Archeon report with the same remaining values; test_id does not decide
  // between the two.
  long test_id = 12;
  long run_id = 0;
  std::wstring test_path = L"C:\\Tests\\Login";
  std::wstring results_path = L"C:\\Tests\\Login\\Res1";
  std::wstring server = L"http://archeon:8080";
  std::wstring database = L"DEFAULT.Shop";
  std::wstring user = L"alice";
  std::wstring password = L"secret";
};

HRESULT Open(IKovrinReportWrapper* opener, const ReportArgs& a) {
  // The strings are named locals, not temporaries built among the arguments, so they stay valid
  // until OpenReport has returned.
  Bstr testPath(a.test_path), resultsPath(a.results_path), server(a.server), database(a.database), user(a.user),
      password(a.password);
  return opener->OpenReport(a.test_id, a.run_id, testPath.get(), resultsPath.get(), server.get(), database.get(),
                            user.get(), password.get());
}

ComPtr<IKovrinReportWrapper> MakeOpener() {
  ComPtr<IKovrinReportWrapper> opener;
  // The class is created directly, without its registration or a class factory. On failure the
  // returned pointer is empty, and the callers stop on their own ASSERT_TRUE.
  EXPECT_EQ(CreateComObject<CKovrinReportWrapper>(nullptr, IID_IKovrinReportWrapper, opener.receive_void()), S_OK);
  return opener;
}

// "op" repeated n times, for expected conversations.
std::vector<std::string> Ops(std::initializer_list<std::pair<const char*, int>> runs) {
  std::vector<std::string> ops;
  // Appends run.second copies of run.first: {"GetRunnerStatus", 2}, {"ShowRunReport", 1} becomes
  // GetRunnerStatus, GetRunnerStatus, ShowRunReport. The order of the runs is the expected order
  // of the calls.
  for (const auto& run : runs) ops.insert(ops.end(), run.second, run.first);
  return ops;
}

Call Message(UINT id) {
  // The text is looked up by its id, so a reworded resource does not break the tests, while the
  // title is spelled out and must match exactly.
  return Call{"ShellMessageBox", {L"0", LoadText(id), L"0", L"0", L"-1", L"Open Kovrin Report"}};
}

Call FileSystemReport(const ReportArgs& a) {
  // Both ids are expected as 0 although ReportArgs holds test_id 12: a file-system report is named
  // by its two folders, and the Archeon values must not reach the runner.
  return Call{"ShowRunReport", {L"0", L"0", a.test_path, a.results_path, L"", L"", L"0"}};
}

// Every test runs with a shared stand-in runner and the stand-in shell, so that no real box
// appears; nothing may be left alive afterwards.
class ReportOpener : public ::testing::Test {
 protected:
  // Members are initialised in the order of their declaration, so runner has to stay declared
  // above registration, which is built from it. At the end the registration goes first and the
  // runner after it.
  ReportOpener() : runner(StandinRunner::Create(3)), registration(runner) {}

  void SetUp() override {
    ASSERT_EQ(registration.status(), S_OK);
    ASSERT_EQ(shell.status(), S_OK);
    live_before_ = StandinObject::LiveObjects();
  }
  // Runs after the test body's locals are destroyed and before the fixture's members are. An
  // opener that kept its runner or its site past its own destruction shows up here as a higher
  // count.
  void TearDown() override { EXPECT_EQ(StandinObject::LiveObjects(), live_before_) << "stand-ins leaked"; }

  // The log keeps growing until it is cleared, so a test that loops over cases must clear it
  // before each case to compare it exactly.
  const std::vector<Call>& messages() const { return shell.shell().log().calls(); }

  // Must exist before an opener waits: the sleeps pass on this clock and no real time is spent.
  standins::VirtualClock clock;
  ComPtr<StandinRunner> runner;
  standins::RunnerClassRegistration registration;
  ShellClassRegistration shell;

 private:
  long live_before_ = 0;
};

TEST_F(ReportOpener, ReadyRunnerShowsTheFileSystemReportAndIsNotReleased) {
  ComPtr<IKovrinReportWrapper> opener = MakeOpener();
  ASSERT_TRUE(opener);
  const ReportArgs args;  // nTestId 12, nRunId 0: the Archeon values are ignored
  EXPECT_EQ(Open(opener.get(), args), S_OK);
  // The whole conversation is compared, not just the report call, so an extra status query or a
  // connection attempt for a file-system report fails the test.
  EXPECT_EQ(runner->log().calls(), (std::vector<Call>{{"GetRunnerStatus", {L"1", L"0"}}, FileSystemReport(args)}))
      << runner->log().Render();
  EXPECT_EQ(clock.sleeps(), 0u);
  // The opener is destroyed here on purpose, because a release of the runner would come with its
  // destruction and could not be counted earlier.
  opener.reset();
  EXPECT_EQ(runner->log().Count("ReleaseRunner"), 0u) << "a runner that was up stays with its owner";
  EXPECT_TRUE(messages().empty());
}

// How the runner comes up, or does not, before the report is shown.
struct BringUpCase {
  const char* name;
  std::function<void(StandinRunner&)> setup;
  std::vector<std::string> ops;  // the runner's conversation up to OpenReport's return
  unsigned sleeps;               // one-second sleeps
  UINT message;                  // 0: none
  bool released;                 // ReleaseRunner at destruction
  HRESULT hr = S_OK;             // OpenReport's answer
};

std::vector<std::optional<std::wstring>> Statuses(int count, const wchar_t* status, const wchar_t* last = nullptr) {
  // The script holds one answer per status query, and the first query uses one too. Statuses(89,
  // INIT, READY) has 90 entries: the first query and 88 polls get INIT, and the 89th poll gets
  // READY.
  std::vector<std::optional<std::wstring>> script(count, std::wstring(status));
  if (last) script.push_back(std::wstring(last));
  return script;
}

// A plain function so that it can be the whole setup of a row or the first step of a longer one.
void NotRunning(StandinRunner& r) { r.SetAppRunning(false); }

TEST_F(ReportOpener, BringsTheRunnerUpOrTellsWhyNot) {
  const BringUpCase cases[] = {
      {"not running, no window: launched and waited for", NotRunning,
       Ops({{"GetRunnerStatus", 1}, {"LaunchRunner", 1}, {"IsStarting", 1}, {"GetRunnerStatus", 1}, {"ShowRunReport", 1}}),
       2, 0, true},
      {"main window, empty status: waited for, not launched",
       [](StandinRunner& r) {
         r.SetWindowShown(true);
         r.state().status_script[1] = {std::wstring(L""), std::wstring(L"READY")};
       },
       Ops({{"GetRunnerStatus", 1}, {"IsStarting", 1}, {"GetRunnerStatus", 1}, {"ShowRunReport", 1}}), 2, 0, true},
      {"failing status call with no text counts as not up",
       [](StandinRunner& r) {
         NotRunning(r);
         r.SetResult("GetRunnerStatus", E_FAIL);
         // The hook runs before a call answers: from the second call on, the status answers.
         r.OnCall("GetRunnerStatus", [&r](const Call&) {
           if (r.log().Count("GetRunnerStatus") == 2) r.SetResult("GetRunnerStatus", S_OK);
         });
       },
       Ops({{"GetRunnerStatus", 1}, {"LaunchRunner", 1}, {"IsStarting", 1}, {"GetRunnerStatus", 1}, {"ShowRunReport", 1}}),
       2, 0, true},
      {"started at the 89th poll",
       [](StandinRunner& r) {
         NotRunning(r);
         r.state().starting_polls = 88;
       },
       Ops({{"GetRunnerStatus", 1}, {"LaunchRunner", 1}, {"IsStarting", 89}, {"GetRunnerStatus", 1}, {"ShowRunReport", 1}}),
       90, 0, true},
      {"started at the 90th poll, the last allowed",
       [](StandinRunner& r) {
         NotRunning(r);
         r.state().starting_polls = 89;
       },
       Ops({{"GetRunnerStatus", 1}, {"LaunchRunner", 1}, {"IsStarting", 90}, {"GetRunnerStatus", 1}, {"ShowRunReport", 1}}),
       91, 0, true},
      // A runner that does not come up is a failure the user is told of.
      {"not started within 90 polls",
       [](StandinRunner& r) {
         NotRunning(r);
         r.state().starting_polls = 90;
       },
       Ops({{"GetRunnerStatus", 1}, {"LaunchRunner", 1}, {"IsStarting", 90}}), 90, IDS_UNABLE_TO_START, false, E_FAIL},
      {"main window, never started: waited for in vain",
       [](StandinRunner& r) {
         r.SetWindowShown(true);
         r.state().status_script[1] = {std::wstring(L"")};
         r.state().starting = 1;  // IsStarting answers 1 for ever
       },
       Ops({{"GetRunnerStatus", 1}, {"IsStarting", 90}}), 90, IDS_UNABLE_TO_START, false, E_FAIL},
      {"launch fails",
       [](StandinRunner& r) {
         NotRunning(r);
         r.SetResult("LaunchRunner", E_FAIL);
       },
       Ops({{"GetRunnerStatus", 1}, {"LaunchRunner", 1}}), 0, IDS_UNABLE_TO_START, false, E_FAIL},
      {"runner dies at the first status query",
       [](StandinRunner& r) {
         NotRunning(r);
         r.SetResult("GetRunnerStatus", RPC_E_DISCONNECTED);
         r.SetResult("LaunchRunner", RPC_E_DISCONNECTED);
       },
       Ops({{"GetRunnerStatus", 1}, {"LaunchRunner", 1}}), 0, IDS_UNABLE_TO_START, false, E_FAIL},
      {"busy", [](StandinRunner& r) { r.state().status[1] = L"BUSY"; }, Ops({{"GetRunnerStatus", 2}}), 1,
       IDS_KOVRIN_BUSY, false},
      {"busy once launched",
       [](StandinRunner& r) {
         NotRunning(r);
         r.state().status[1] = L"BUSY";
       },
       Ops({{"GetRunnerStatus", 1}, {"LaunchRunner", 1}, {"IsStarting", 1}, {"GetRunnerStatus", 1}}), 2,
       IDS_KOVRIN_BUSY, true},
      {"neither ready nor busy within 90 polls", [](StandinRunner& r) { r.state().status[1] = L"INIT"; },
       Ops({{"GetRunnerStatus", 91}}), 90, IDS_UNABLE_TO_START, false},
      {"ready at the 89th poll",
       [](StandinRunner& r) { r.state().status_script[1] = Statuses(89, L"INIT", L"READY"); },
       Ops({{"GetRunnerStatus", 90}, {"ShowRunReport", 1}}), 89, 0, false},
      {"ready at the 90th poll, the last allowed",
       [](StandinRunner& r) { r.state().status_script[1] = Statuses(90, L"INIT", L"READY"); },
       Ops({{"GetRunnerStatus", 91}, {"ShowRunReport", 1}}), 90, 0, false},
      {"busy at the 90th poll is reported as busy",
       [](StandinRunner& r) { r.state().status_script[1] = Statuses(90, L"INIT", L"BUSY"); },
       Ops({{"GetRunnerStatus", 91}}), 90, IDS_KOVRIN_BUSY, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const BringUpCase& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.name);
    runner->ResetScenario();
    shell.shell().log().Clear();
    standins::VirtualClock caseClock;
    c.setup(*runner.get());

    ComPtr<IKovrinReportWrapper> opener = MakeOpener();
    ASSERT_TRUE(opener);
    const ReportArgs args;
    EXPECT_EQ(Open(opener.get(), args), c.hr);
    EXPECT_EQ(runner->log().Ops(), c.ops) << runner->log().Render();
    if (const Call* launch = runner->log().Find("LaunchRunner")) {
      EXPECT_EQ(*launch, (Call{"LaunchRunner", {kLaunchLine}}));
    }
    if (const Call* report = runner->log().Find("ShowRunReport")) {
      EXPECT_EQ(*report, FileSystemReport(args));
    }
    EXPECT_EQ(caseClock.sleeps(), c.sleeps);
    EXPECT_EQ(caseClock.slept(), c.sleeps * 1000ull) << "one-second steps";
    if (c.message) {
      EXPECT_EQ(messages(), std::vector<Call>{Message(c.message)});
    } else {
      EXPECT_TRUE(messages().empty()) << shell.shell().log().Render();
    }

    opener.reset();
    EXPECT_EQ(runner->log().Count("ReleaseRunner"), c.released ? 1u : 0u);
  }
  runner->ResetScenario();
}

struct ArcheonCase {
  long test_id;
  std::wstring password;  // as the page holds it
  std::wstring expected;  // as the runner receives it
};

TEST_F(ReportOpener, ArcheonRunConnectsWithTheUnprotectedPasswordFirst) {
  const ReportArgs defaults;
  // The form is bound to the server, database and user it was made with. They are taken from the
  // defaults because the calls below pass the same three; with other values the runner would
  // receive the protected text itself.
  const std::wstring protectedForm =
      ProtectPassword(L"s3cr\u00e9t", {defaults.server, defaults.database, defaults.user});
  ASSERT_FALSE(protectedForm.empty());
  ASSERT_NE(protectedForm, L"s3cr\u00e9t");
  // The rows are a plain password, a protected one, an empty one, and a text that has the prefix
  // but is not a valid form. The last reaches the runner unchanged, so a password that happens to
  // look like this still works.
  const ArcheonCase cases[] = {
      {0, L"plain", L"plain"},
      {0, protectedForm, L"s3cr\u00e9t"},
      {0, L"", L""},
      {12, L"dpapi:not-a-form", L"dpapi:not-a-form"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    runner->log().Clear();
    ComPtr<IKovrinReportWrapper> opener = MakeOpener();
    ASSERT_TRUE(opener);
    ReportArgs args;
    // Both 0 and 12 are used with run_id 5. The expected calls differ just in the first argument
    // of ShowRunReport, which shows that a test id of 0 does not turn the call into a file-system
    // report.
    args.test_id = cases[i].test_id;
    args.run_id = 5;
    args.password = cases[i].password;
    EXPECT_EQ(Open(opener.get(), args), S_OK);
    // The connection comes before the report, and both paths are expected empty in ShowRunReport
    // even though args still holds them: an Archeon report is found by its two ids.
    const std::vector<Call> expected = {
        Call{"GetRunnerStatus", {L"1", L"0"}},
        Call{"ConnectArcheon", {args.server, args.database, args.user, cases[i].expected, L"", L"0"}},
        Call{"ShowRunReport", {std::to_wstring(cases[i].test_id), L"5", L"", L"", L"", L"", L"0"}},
    };
    EXPECT_EQ(runner->log().calls(), expected) << runner->log().Render();
  }
}

TEST_F(ReportOpener, FailingRunnerOperationsAnswerEFail) {
  // hr is the result of the COM call and rc the runner's own return code. A call counts as
  // successful if hr is S_OK and rc is 0, so 3, -1 and -10001 are failures alike.
  struct Case {
    long run_id;
    const char* op;
    HRESULT hr;
    long rc;
    std::vector<std::string> ops;
  } cases[] = {
      {5, "ConnectArcheon", E_FAIL, 0, Ops({{"GetRunnerStatus", 1}, {"ConnectArcheon", 1}})},
      {5, "ConnectArcheon", S_OK, -1, Ops({{"GetRunnerStatus", 1}, {"ConnectArcheon", 1}})},
      {5, "ShowRunReport", RPC_E_DISCONNECTED, 0, Ops({{"GetRunnerStatus", 1}, {"ConnectArcheon", 1}, {"ShowRunReport", 1}})},
      {5, "ShowRunReport", S_OK, 3, Ops({{"GetRunnerStatus", 1}, {"ConnectArcheon", 1}, {"ShowRunReport", 1}})},
      {0, "ShowRunReport", E_UNEXPECTED, 0, Ops({{"GetRunnerStatus", 1}, {"ShowRunReport", 1}})},
      {0, "ShowRunReport", S_OK, -10001, Ops({{"GetRunnerStatus", 1}, {"ShowRunReport", 1}})},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << cases[i].op);
    // SetResult stays in force until a reset. Without this line the failing ConnectArcheon of the
    // first rows would also stop the later ones, which need to get as far as ShowRunReport.
    runner->ResetScenario();
    runner->SetResult(cases[i].op, cases[i].hr, cases[i].rc);
    ComPtr<IKovrinReportWrapper> opener = MakeOpener();
    ASSERT_TRUE(opener);
    ReportArgs args;
    args.run_id = cases[i].run_id;
    // The runner's own codes, RPC_E_DISCONNECTED and E_UNEXPECTED among them, are not passed on:
    // the caller gets E_FAIL in each row, with no message box.
    EXPECT_EQ(Open(opener.get(), args), E_FAIL);
    EXPECT_EQ(runner->log().Ops(), cases[i].ops);
    EXPECT_TRUE(messages().empty());
  }
  runner->ResetScenario();
}

// Without an installed runner, creating the object shows nothing; each OpenReport tells the
// user and fails.
TEST(ReportOpenerWithoutRunner, TellsWhenOpeningAndFailsToOpen) {
  ShellClassRegistration shell;
  ASSERT_EQ(shell.status(), S_OK);
  ComPtr<IKovrinReportWrapper> opener = MakeOpener();
  ASSERT_TRUE(opener) << "the object is created all the same";
  EXPECT_TRUE(shell.shell().log().calls().empty()) << "nothing shown at creation";
  EXPECT_EQ(Open(opener.get(), ReportArgs{}), E_FAIL);
  // The first failed call shows one box. The second below raises the count to 2, so the opener
  // does not remember the failure and would find a runner installed in between.
  EXPECT_EQ(shell.shell().log().calls(), std::vector<Call>{Message(IDS_CANNOT_START_KOVRIN)});
  EXPECT_EQ(Open(opener.get(), ReportArgs{}), E_FAIL);
  EXPECT_EQ(shell.shell().log().Count("ShellMessageBox"), 2u) << "a later call tries again";
}

// The runner object is made by the first OpenReport that passes the site lock, and kept.
TEST_F(ReportOpener, RunnerObjectIsMadeByTheFirstOpenReportAndKept) {
  ComPtr<IKovrinReportWrapper> opener = MakeOpener();
  ASSERT_TRUE(opener);
  // The factory's log tells when the runner object is made, which the runner's own log cannot
  // show, as creating it is no operation of the runner.
  EXPECT_EQ(registration.factory_log().Count("CreateInstance"), 0u) << "created at construction";
  EXPECT_EQ(Open(opener.get(), ReportArgs{}), S_OK);
  EXPECT_EQ(Open(opener.get(), ReportArgs{}), S_OK);
  // A single creation serves both reports, while ShowRunReport is counted twice.
  const std::vector<Call> created = {Call{"CreateInstance", {standins::GuidText(IID_IRunnerAutomation)}}};
  EXPECT_EQ(registration.factory_log().calls(), created);
  EXPECT_EQ(runner->log().Count("ShowRunReport"), 2u);
}

// ---- The lock to local pages ----

struct SiteCase {
  // The expected outcome follows one rule: all addresses the site reveals must be local, and so
  // must the zone if its security manager gives one. A site that reveals none is treated like no
  // site.
  const char* name;
  SiteRoutes routes;
  bool allowed;
};

TEST_F(ReportOpener, SitedObjectOpensReportsForLocalPagesOnly) {
  // Rows are filled by position in the order of SiteRoutes, and trailing fields left out keep
  // their defaults. The rows with file addresses take C: to be a local drive and Q: not to exist
  // on the test machine.
  const SiteCase cases[] = {
      {"browser at an http page", {L"http://example.test/page.htm", std::nullopt}, false},
      {"browser at an https page", {L"https://example.test/report/Pontis0.htm", std::nullopt}, false},
      {"browser at a local page", {L"file:///C:/reports/Pontis0.htm", std::nullopt}, true},
      {"scheme in capitals", {L"FILE:///C:/reports/Pontis0.htm", std::nullopt}, true},
      {"local page through localhost", {L"file://localhost/C:/reports/Pontis0.htm", std::nullopt}, true},
      {"drive path right after the slashes", {L"file://C:/reports/Pontis0.htm", std::nullopt}, true},
      {"page on a share", {L"file://server/share/reports/Pontis0.htm", std::nullopt}, false},
      {"share with four slashes", {L"file:////server/share/Pontis0.htm", std::nullopt}, false},
      {"share behind a host that looks like a drive", {L"file://server/C:/reports/Pontis0.htm", std::nullopt}, false},
      {"share written with backslashes", {L"file:///\\\\server\\share\\Pontis0.htm", std::nullopt}, false},
      {"drive that does not exist", {L"file:///Q:/reports/Pontis0.htm", std::nullopt}, false},
      {"scheme-like host name", {L"file.example.test/Pontis0.htm", std::nullopt}, false},
      {"leading blank", {L" file:///C:/reports/Pontis0.htm", std::nullopt}, false},
      {"browser without an address", {L"", std::nullopt}, false},
      {"blank page", {L"about:blank", std::nullopt}, false},
      {"moniker of an http page", {std::nullopt, L"http://example.test/page.htm"}, false},
      {"moniker of a local page", {std::nullopt, L"file:///C:/reports/Pontis0.htm"}, true},
      {"file moniker of a local document", {std::nullopt, L"C:\\reports\\Pontis0.htm", true}, true},
      {"file moniker of a document on a share", {std::nullopt, L"\\\\server\\share\\Pontis0.htm", true}, false},
      // Where a security manager answers, the page must be in the local-machine zone.
      {"downloaded page marked as from the Internet",
       {L"file:///C:/Users/victim/Downloads/page.htm", std::nullopt, false, DWORD{URLZONE_INTERNET}}, false},
      {"local page the container puts in the intranet zone",
       {L"file:///C:/reports/Pontis0.htm", std::nullopt, false, DWORD{URLZONE_INTRANET}}, false},
      {"local page the container puts in the local-machine zone",
       {L"file:///C:/reports/Pontis0.htm", std::nullopt, false, DWORD{URLZONE_LOCAL_MACHINE}}, true},
      {"container leaves the zone to the system's manager",
       {L"file:///C:/reports/Pontis0.htm", std::nullopt, false, DWORD{URLZONE_INTERNET}, INET_E_DEFAULT_ACTION}, true},
      {"local top page around a remote document", {L"file:///C:/reports/frames.htm", L"http://example.test/x.htm"},
       false},
      {"remote top page around a local document", {L"http://example.test/", L"file:///C:/reports/Pontis0.htm"}, false},
      {"both local", {L"file:///C:/reports/Pontis0.htm", L"file:///C:/reports/Pontis0.htm"}, true},
      // The document the object is in, a frame's own in a page with frames.
      {"remote frame in a local top page, through the client site's container",
       {L"file:///C:/reports/frames.htm", std::nullopt, false, std::nullopt, S_OK, L"http://example.test/x.htm"}, false},
      {"remote frame in a local top page, through the document service",
       {L"file:///C:/reports/frames.htm", std::nullopt, false, std::nullopt, S_OK, std::nullopt,
        L"https://example.test/x.htm"},
       false},
      {"frame on a share in a local top page",
       {L"file:///C:/reports/frames.htm", std::nullopt, false, std::nullopt, S_OK, L"file://server/share/x.htm"},
       false},
      {"local frame in a local top page",
       {L"file:///C:/reports/frames.htm", std::nullopt, false, std::nullopt, S_OK, L"file:///C:/reports/Pontis0.htm",
        L"file:///C:/reports/Pontis0.htm"},
       true},
      {"local document, shown by its container alone",
       {std::nullopt, std::nullopt, false, std::nullopt, S_OK, L"file:///C:/reports/Pontis0.htm"}, true},
      {"remote document, shown by its container alone",
       {std::nullopt, std::nullopt, false, std::nullopt, S_OK, L"http://example.test/x.htm"}, false},
      {"local document the container puts in the Internet zone",
       {std::nullopt, std::nullopt, false, DWORD{URLZONE_INTERNET}, S_OK, std::nullopt,
        L"file:///C:/reports/Pontis0.htm"},
       false},
      // A script host's site (cscript's JScript sites what it creates) is no page.
      {"site that reveals nothing", {std::nullopt, std::nullopt}, true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const SiteCase& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.name);
    runner->log().Clear();
    ComPtr<IKovrinReportWrapper> opener = MakeOpener();
    ASSERT_TRUE(opener);
    ComPtr<IObjectWithSite> sited;
    ASSERT_EQ(opener.query(IID_IObjectWithSite, &sited), S_OK);
    // This loop leaves the site set when the opener is destroyed, so the opener must let go of it
    // by itself; a site that stays alive fails the leak check in TearDown.
    ComPtr<StandinSite> site = MakeSite(c.routes);
    // The cast picks one of the site's two COM bases. Without it the conversion to IUnknown would
    // be ambiguous.
    ASSERT_EQ(sited->SetSite(static_cast<IServiceProvider*>(site.get())), S_OK);

    const ReportArgs args;
    EXPECT_EQ(Open(opener.get(), args), c.allowed ? S_OK : E_ACCESSDENIED);
    if (c.allowed) {
      EXPECT_EQ(runner->log().Ops(), Ops({{"GetRunnerStatus", 1}, {"ShowRunReport", 1}}));
    } else {
      // An empty log means that the refusal came before even a status query, not just before the
      // report.
      EXPECT_TRUE(runner->log().calls().empty()) << runner->log().Render();
    }
    // The stand-in answers only the standard questions (SID_SWebBrowserApp for IWebBrowser2,
    // SID_SContainerDispatch for the document, the client site's container and moniker), so
    // the allowed cases show they were asked.
    size_t browserQueries = 0;
    for (const Call& call : site->log().calls()) {
      // The comparison adds 1 or 0. The operation is tested first because GetContainer is logged
      // without arguments, and args[0] must not be read there.
      browserQueries += call.op == "QueryService" && call.args[0] == standins::GuidText(IID_IWebBrowserApp);
    }
    // A site with just a service_document also offers IServiceProvider, so the browser is asked
    // for there too and refused. That is why either route leads to a count of 1.
    EXPECT_EQ(browserQueries, c.routes.browser_url || c.routes.service_document ? 1u : 0u);
    // Moniker and container are both asked for whenever the site is a client site, also when the
    // browser has already shown a remote page. Stopping at the first remote address would break
    // these counts.
    const bool clientSite = c.routes.moniker_name || c.routes.container_document;
    EXPECT_EQ(site->log().Count("GetMoniker"), clientSite ? 1u : 0u);
    EXPECT_EQ(site->log().Count("GetContainer"), clientSite ? 1u : 0u);
    EXPECT_TRUE(messages().empty());
  }
}

TEST_F(ReportOpener, ObjectMarkedForUntrustedCallersNeedsALocalPage) {
  ComPtr<IKovrinReportWrapper> opener = MakeOpener();
  ASSERT_TRUE(opener);
  ComPtr<IObjectSafety> safety;
  ASSERT_EQ(opener.query(IID_IObjectSafety, &safety), S_OK);
  // The mask names the option to change and the second value switches it on. From here on the
  // object wants a local address shown, not merely the absence of a remote one.
  ASSERT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, INTERFACESAFE_FOR_UNTRUSTED_CALLER,
                                              INTERFACESAFE_FOR_UNTRUSTED_CALLER),
            S_OK);
  // Neither unsited nor sited where the page's address cannot be found.
  EXPECT_EQ(Open(opener.get(), ReportArgs{}), E_ACCESSDENIED);
  ComPtr<IObjectWithSite> sited;
  ASSERT_EQ(opener.query(IID_IObjectWithSite, &sited), S_OK);
  // The same empty site is allowed in the table above. The option set here is what turns the
  // outcome into E_ACCESSDENIED.
  ComPtr<StandinSite> hidden = MakeSite({std::nullopt, std::nullopt});
  ASSERT_EQ(sited->SetSite(static_cast<IServiceProvider*>(hidden.get())), S_OK);
  EXPECT_EQ(Open(opener.get(), ReportArgs{}), E_ACCESSDENIED);
  EXPECT_TRUE(runner->log().calls().empty()) << runner->log().Render();
  // This site replaces the hidden one without a SetSite(nullptr) in between, and the next call is
  // judged by the new site.
  ComPtr<StandinSite> local = MakeSite({L"file:///C:/reports/Pontis0.htm", std::nullopt});
  ASSERT_EQ(sited->SetSite(static_cast<IServiceProvider*>(local.get())), S_OK);
  EXPECT_EQ(Open(opener.get(), ReportArgs{}), S_OK);
  ASSERT_EQ(sited->SetSite(nullptr), S_OK);
}

TEST_F(ReportOpener, SiteLockHoldsForEveryRunAndEndsWithTheSite) {
  runner->SetAppRunning(false);  // a denied call must not even launch the runner
  ComPtr<IKovrinReportWrapper> opener = MakeOpener();
  ASSERT_TRUE(opener);
  ComPtr<IObjectWithSite> sited;
  ASSERT_EQ(opener.query(IID_IObjectWithSite, &sited), S_OK);

  ComPtr<IUnknown> none;
  // With no site GetSite fails with E_FAIL, and a null result pointer is answered with E_POINTER
  // even then, so the pointer is checked first.
  EXPECT_EQ(sited->GetSite(IID_IUnknown, none.receive_void()), E_FAIL);
  EXPECT_EQ(sited->GetSite(IID_IUnknown, nullptr), E_POINTER);

  ComPtr<StandinSite> site = MakeSite({L"https://example.test/page.htm", std::nullopt});
  ASSERT_EQ(sited->SetSite(static_cast<IServiceProvider*>(site.get())), S_OK);
  ComPtr<IServiceProvider> services;
  ASSERT_EQ(sited->GetSite(IID_IServiceProvider, services.receive_void()), S_OK);
  EXPECT_EQ(services.get(), static_cast<IServiceProvider*>(site.get()));
  // This reference must go before the count is read below, or the site would have 2 references and
  // not the expected 1.
  services.reset();

  ReportArgs archeon;
  // A nonzero run_id takes the Archeon path; the default arguments of the call after it take the
  // file-system path. The lock has to stop both.
  archeon.run_id = 5;
  EXPECT_EQ(Open(opener.get(), archeon), E_ACCESSDENIED);
  EXPECT_EQ(Open(opener.get(), ReportArgs{}), E_ACCESSDENIED);
  EXPECT_TRUE(runner->log().calls().empty()) << runner->log().Render();
  EXPECT_EQ(clock.sleeps(), 0u);

  // The container lets the object go: from then it is an unsited object again.
  ASSERT_EQ(sited->SetSite(nullptr), S_OK);
  // The one reference left is the test's own in site, so the opener keeps nothing of a site it has
  // been taken from.
  EXPECT_EQ(site->ref_count(), 1) << "the site is released";
  EXPECT_EQ(Open(opener.get(), ReportArgs{}), S_OK);
  EXPECT_EQ(runner->log().Count("LaunchRunner"), 1u);
  EXPECT_EQ(runner->log().Count("ShowRunReport"), 1u);
  // sited holds a reference to the same object as opener. Both must be dropped for the object to
  // be destroyed and the launched runner released.
  sited.reset();
  opener.reset();
  EXPECT_EQ(runner->log().Count("ReleaseRunner"), 1u);
}

// A page the site lock refuses that creates the object, and presses the button or not,
// starts nothing (no runner object, so no runner server) and shows nothing: with a runner
// installed or without one.
TEST(ReportOpenerWithoutRunner, RefusedPageStartsNothingAndShowsNothing) {
  ShellClassRegistration shell;
  ASSERT_EQ(shell.status(), S_OK);
  for (const bool runnerInstalled : {false, true}) {
    SCOPED_TRACE(runnerInstalled ? "runner installed" : "no runner");
    // Left empty, no runner class is registered in that round. The optional also ends the
    // registration with the round, as it is destroyed at the end of the loop body.
    std::optional<standins::RunnerClassRegistration> installed;
    if (runnerInstalled) installed.emplace(3);
    for (const bool pressed : {false, true}) {
      ComPtr<IKovrinReportWrapper> opener = MakeOpener();
      ASSERT_TRUE(opener);
      ComPtr<IObjectWithSite> sited;
      ASSERT_EQ(opener.query(IID_IObjectWithSite, &sited), S_OK);
      ComPtr<StandinSite> site = MakeSite({L"http://example.test/page.htm"});
      ASSERT_EQ(sited->SetSite(static_cast<IServiceProvider*>(site.get())), S_OK);
      // The round without a call shows that creating, siting and destroying the object has no
      // effect of its own; the other adds the refused call.
      if (pressed) {
        EXPECT_EQ(Open(opener.get(), ReportArgs{}), E_ACCESSDENIED);
      }
      ASSERT_EQ(sited->SetSite(nullptr), S_OK);
      sited.reset();
      opener.reset();
    }
    if (installed) {
      // The factory's log is the strict check here: a runner object that was created but not used
      // would leave the runner without calls and still appear in this log.
      EXPECT_TRUE(installed->factory_log().calls().empty()) << installed->factory_log().Render();
    }
    EXPECT_TRUE(shell.shell().log().calls().empty()) << shell.shell().log().Render();
  }
}

TEST_F(ReportOpener, AnswersForItsSafetyOnItsScriptedInterfaces) {
  ComPtr<IKovrinReportWrapper> opener = MakeOpener();
  ASSERT_TRUE(opener);
  ComPtr<IObjectSafety> safety;
  ASSERT_EQ(opener.query(IID_IObjectSafety, &safety), S_OK);
  constexpr DWORD kBoth = INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;

  for (const IID* iid : {&IID_IDispatch, &IID_IKovrinReportWrapper}) {
    SCOPED_TRACE(standins::Utf8(standins::GuidText(*iid)));
    // The values are preset to 7, which is neither of the expected results, so a call that
    // returned S_OK without writing them would be noticed.
    DWORD supported = 7, enabled = 7;
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(*iid, &supported, &enabled), S_OK);
    EXPECT_EQ(supported, kBoth);
    EXPECT_EQ(enabled, 0u);
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(*iid, nullptr, &enabled), E_POINTER);
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(*iid, &supported, nullptr), E_POINTER);
  }

  // What a container enables is kept; the mask limits the change.
  EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, kBoth, INTERFACESAFE_FOR_UNTRUSTED_CALLER), S_OK);
  // The value asks for both options, but the mask covers the data option, so just that one
  // changes. The caller option set through IDispatch stays, and both are then read back through
  // the other interface: the two share one state.
  EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IKovrinReportWrapper, INTERFACESAFE_FOR_UNTRUSTED_DATA, kBoth), S_OK);
  DWORD supported = 0, enabled = 0;
  EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
  EXPECT_EQ(enabled, kBoth);
  // The mask names the caller option and the value is 0, so that option is cleared. Of the two
  // that were on, the data option remains.
  EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, INTERFACESAFE_FOR_UNTRUSTED_CALLER, 0), S_OK);
  EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IKovrinReportWrapper, &supported, &enabled), S_OK);
  EXPECT_EQ(enabled, DWORD{INTERFACESAFE_FOR_UNTRUSTED_DATA});

  // Options it does not have cannot be promised, nor safety of interfaces it does not script.
  EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, INTERFACE_USES_DISPEX, INTERFACE_USES_DISPEX), E_FAIL);
  EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_IPersistPropertyBag, kBoth, kBoth), E_NOINTERFACE);
  // Preset to a nonzero value so that the checks below show both results being set to 0 even
  // though the call fails.
  supported = enabled = 7;
  EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IPersistPropertyBag, &supported, &enabled), E_NOINTERFACE);
  EXPECT_EQ(supported, 0u);
  EXPECT_EQ(enabled, 0u);
}

// The leak a page could make: have the opener turn a protected password back and hand it
// to a server the page names. A page off a local drive is refused; a blob passed with
// another connection reaches the runner as the protected text it is; the page's own blob
// with its own connection still opens the report.
TEST_F(ReportOpener, ProtectedPasswordReachesOnlyItsOwnConnectionFromALocalPage) {
  const ReportArgs own = [] {
    ReportArgs a;
    a.run_id = 5;
    a.server = L"archeon.example";
    a.database = L"QA.Shop";
    a.user = L"tester";
    return a;
  }();
  // Made for the connection in own. The rows pass this same text and vary the server and the page,
  // so the difference in what the runner receives comes from those two alone.
  const std::wstring blob = ProtectPassword(L"s3cret", {own.server, own.database, own.user});
  ASSERT_EQ(blob.rfind(L"dpapi:", 0), 0u);
  struct Case {
    const char* name;
    SiteRoutes routes;
    // With the server own was made for, the runner gets s3cret; with another one the binding does
    // not match, and it gets blob as it stands. The call succeeds in both rows, because the page
    // is local.
    std::wstring server;    // as the page passes it
    HRESULT hr;
    std::wstring password;  // as ConnectArcheon receives it; unused when refused
  } cases[] = {
      {"local page, its own connection", {L"file:///C:/reports/Pontis0.htm"}, own.server, S_OK, L"s3cret"},
      {"local page naming another server", {L"file:///C:/reports/Pontis0.htm"}, L"evil.example", S_OK, blob},
      {"page on a share", {L"file://server/share/Pontis0.htm"}, L"evil.example", E_ACCESSDENIED, L""},
      {"downloaded page",
       {L"file:///C:/Users/victim/Downloads/page.htm", std::nullopt, false, DWORD{URLZONE_INTERNET}},
       L"evil.example", E_ACCESSDENIED, L""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.name);
    runner->log().Clear();
    ComPtr<IKovrinReportWrapper> opener = MakeOpener();
    ASSERT_TRUE(opener);
    ComPtr<IObjectWithSite> sited;
    ASSERT_EQ(opener.query(IID_IObjectWithSite, &sited), S_OK);
    ComPtr<StandinSite> site = MakeSite(c.routes);
    ASSERT_EQ(sited->SetSite(static_cast<IServiceProvider*>(site.get())), S_OK);

    ReportArgs args = own;
    args.server = c.server;
    args.password = blob;
    EXPECT_EQ(Open(opener.get(), args), c.hr);
    if (FAILED(c.hr)) {
      EXPECT_TRUE(runner->log().calls().empty()) << runner->log().Render();
    } else {
      // The connection is looked up and compared as a whole: the server must be the one the page
      // passed, not the one the password was protected for.
      const Call* connect = runner->log().Find("ConnectArcheon");
      ASSERT_NE(connect, nullptr) << runner->log().Render();
      EXPECT_EQ(*connect, (Call{"ConnectArcheon", {c.server, own.database, own.user, c.password, L"", L"0"}}));
    }
    EXPECT_TRUE(messages().empty());
    ASSERT_EQ(sited->SetSite(nullptr), S_OK);
  }
}

// Creating the runner's local server waits in COM's message loop, where the page may press
// the button again: the opener keeps one runner object, and every reference it took is
// given back when it goes; traced (each creation then wrapped in a traced view) or not.
TEST_F(ReportOpener, OpenReportCalledAgainWhileTheRunnerIsCreatedKeepsOneRunner) {
  for (const bool traced : {false, true}) {
    SCOPED_TRACE(traced ? "traced" : "not traced");
    TraceSwitch traceSwitch;
    if (traced) traceSwitch.Set(1);
    runner->log().Clear();
    ComPtr<IKovrinReportWrapper> opener = MakeOpener();
    ASSERT_TRUE(opener);
    const long refsBefore = runner->ref_count();
    const size_t createdBefore = registration.created().size();
    int creations = 0;
    HRESULT inner = E_UNEXPECTED;
    registration.OnCreate([&] {
      if (++creations == 1) inner = Open(opener.get(), ReportArgs{});
    });
    EXPECT_EQ(Open(opener.get(), ReportArgs{}), S_OK);
    registration.OnCreate(nullptr);
    EXPECT_EQ(inner, S_OK);
    ASSERT_EQ(creations, 2);
    EXPECT_EQ(runner->log().Count("ShowRunReport"), 2u);
    // The registration keeps a reference of each runner it handed out.
    ASSERT_EQ(registration.created().size(), createdBefore + 2);
    EXPECT_EQ(runner->ref_count(), refsBefore + creations + 1) << "one reference of the opener's";
    // A later report uses the runner kept.
    EXPECT_EQ(Open(opener.get(), ReportArgs{}), S_OK);
    EXPECT_EQ(registration.created().size(), createdBefore + 2);
    opener.reset();
    EXPECT_EQ(runner->ref_count(), refsBefore + creations) << "given back";
  }
}

// A container that lets the object go (SetSite(nullptr)) while the site lock asks it for the
// page's address: the check goes on with the site it began with, to the same answer, and
// the site gets every reference back.
TEST_F(ReportOpener, SiteLetGoDuringTheCheckIsCheckedToTheEnd) {
  const struct {
    const char* name;
    const wchar_t* page;
    HRESULT hr;
  } cases[] = {
      {"local page", L"file:///C:/reports/Pontis0.htm", S_OK},
      {"remote page", L"http://example.test/page.htm", E_ACCESSDENIED},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << cases[i].name);
    runner->log().Clear();
    ComPtr<IKovrinReportWrapper> opener = MakeOpener();
    ASSERT_TRUE(opener);
    ComPtr<IObjectWithSite> sited;
    ASSERT_EQ(opener.query(IID_IObjectWithSite, &sited), S_OK);
    ComPtr<StandinSite> site = MakeSite({cases[i].page});
    ASSERT_EQ(sited->SetSite(static_cast<IServiceProvider*>(site.get())), S_OK);
    int letGo = 0;
    site->OnCall("QueryService", [&](const Call&) {
      if (letGo++ == 0) {
        EXPECT_EQ(sited->SetSite(nullptr), S_OK);
        // Let go by the container, the site keeps the check's own reference beside the
        // test's and that of the service provider being asked: it outlives this route.
        EXPECT_EQ(site->ref_count(), 3);
      }
    });

    EXPECT_EQ(Open(opener.get(), ReportArgs{}), cases[i].hr);
    EXPECT_GE(letGo, 1);
    EXPECT_EQ(runner->log().Count("ShowRunReport"), SUCCEEDED(cases[i].hr) ? 1u : 0u);
    EXPECT_EQ(site->ref_count(), 1) << "the site is released";
    ComPtr<IUnknown> none;
    EXPECT_EQ(sited->GetSite(IID_IUnknown, none.receive_void()), E_FAIL);
    site->OnCall("QueryService", nullptr);
  }
}

// The last release gives up the runner, a call out of the object; a callback that takes
// the object and gives it back meanwhile must not destroy it a second time.
TEST_F(ReportOpener, ObjectTakenAndGivenBackWhileItReleasesTheRunnerIsDestroyedOnce) {
  runner->SetAppRunning(false);  // launched by the opener, so released by it
  ComPtr<IKovrinReportWrapper> opener = MakeOpener();
  ASSERT_TRUE(opener);
  ASSERT_EQ(Open(opener.get(), ReportArgs{}), S_OK);
  // A plain pointer, because a counted one would keep the object alive and opener.reset() would no
  // longer be the last release. It is used while that release is still running.
  IKovrinReportWrapper* raw = opener.get();
  int callbacks = 0;
  // The hook runs in the middle of the final release. The query with its reset, and the AddRef
  // with its Release, each raise the count and bring it down again, so twice it returns to a value
  // that must not start another destruction.
  runner->OnCall("ReleaseRunner", [raw, &callbacks](const Call&) {
    ++callbacks;
    ComPtr<IUnknown> identity;
    EXPECT_EQ(raw->QueryInterface(IID_IUnknown, identity.receive_void()), S_OK);
    identity.reset();
    raw->AddRef();
    raw->Release();
  });
  // Read while the object is alive, so its own lock is included. One destruction lowers the count
  // by exactly 1; a second would take it lower.
  const long locks = ModuleLockCount();
  opener.reset();
  EXPECT_EQ(callbacks, 1);
  EXPECT_EQ(runner->log().Count("ReleaseRunner"), 1u);
  EXPECT_EQ(ModuleLockCount(), locks - 1) << "destroyed once";
  // Also drops the hook, which refers to the local callbacks and to an object that no longer
  // exists.
  runner->ResetScenario();
}

// A failure of the opener that comes without a message of its own leaves no error
// information behind: neither an earlier call's nor what the runner left there.
TEST_F(ReportOpener, FailureWithoutAMessageLeavesNoErrorInformation) {
  // Sets the error information of the current thread, the same place COM clients read after a
  // failed call. The assertions in the lambda leave just the lambda, not the test.
  const auto setForeignErrorInfo = [](const wchar_t* text) {
    ComPtr<ICreateErrorInfo> create;
    ASSERT_EQ(CreateErrorInfo(create.receive()), S_OK);
    create->SetDescription(const_cast<LPOLESTR>(text));
    ComPtr<IErrorInfo> info;
    ASSERT_EQ(create.query(IID_IErrorInfo, &info), S_OK);
    SetErrorInfo(0, info.get());
  };
  ComPtr<IKovrinReportWrapper> opener = MakeOpener();
  ASSERT_TRUE(opener);
  runner->SetResult("ShowRunReport", E_FAIL);
  // The hook leaves a text during the call and the next line leaves one before it. Clearing at the
  // start of OpenReport would remove the earlier text alone, so the failure path has to clear as
  // well.
  runner->OnCall("ShowRunReport", [&](const Call&) { setForeignErrorInfo(L"the runner's own text"); });
  setForeignErrorInfo(L"an earlier call's text");
  EXPECT_EQ(Open(opener.get(), ReportArgs{}), E_FAIL);
  ComPtr<IErrorInfo> left;
  // GetErrorInfo answers S_FALSE when the thread has no error object, which is how the test tells
  // that both texts are gone.
  EXPECT_EQ(GetErrorInfo(0, left.receive()), S_FALSE);
  EXPECT_FALSE(left);
  runner->ResetScenario();
}

}  // namespace
}  // namespace pontis::test
