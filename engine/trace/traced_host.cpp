#include "engine/trace/traced_host.h"

#include <new>
#include <string>

#include "engine/trace/traced_object.h"
#include "support/trace.h"

namespace pontis {
namespace {

// A traced view of a host object with interface I: answers for IUnknown and I, forwards every
// operation to the host's object.
template <class I, const IID* Iid>
class TracedView : public I {
 public:
  explicit TracedView(I* real) noexcept : real_(real) {}
  virtual ~TracedView() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, *Iid)) return E_NOINTERFACE;
    *out = static_cast<I*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return refs_.AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return refs_.Release(this); }

 protected:
  TracedRefCount refs_;
  ComPtr<I> real_;
};

// A traced view of raw (an interface iid of a host object) in its place; raw stays as it is
// for an interface the module does not trace, or when there is no memory for the view.
void TraceFound(REFIID iid, void** raw) noexcept;

// The rack's name of an interface the module asks for.
std::wstring InterfaceName(REFIID iid) {
  if (IsEqualIID(iid, IID_IFileLocator)) return L"IFileLocator";
  if (IsEqualIID(iid, IID_ITestOptions)) return L"ITestOptions";
  if (IsEqualIID(iid, IID_IObjectRack)) return L"IObjectRack";
  if (IsEqualIID(iid, IID_IArcheonManager)) return L"IArcheonManager";
  if (IsEqualIID(iid, IID_ITestReport)) return L"ITestReport";
  if (IsEqualIID(iid, IID_ITestOpenDialog)) return L"ITestOpenDialog";
  return TraceIid(iid);
}

// A member's dispatch id on a property dictionary.
HRESULT MemberId(IDispatch* properties, const wchar_t* member, DISPID* id) {
  LPOLESTR names[] = {const_cast<LPOLESTR>(member)};
  return properties->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, id);
}

// A step's node name and status, read from its property dictionary, so that the line says
// which step it is: {"Run Kovrin Test", status 0}. A key is read only when the dictionary
// has it (Exists, as the engine asks before it sets one): reading a missing key's item
// would add the key to the host's dictionary. A key it lacks shows as none.
std::wstring StepProperties(IDispatch* properties) {
  if (!properties) return L"null";
  DISPID exists = 0;
  DISPID item = 0;
  if (FAILED(MemberId(properties, L"Exists", &exists)) || FAILED(MemberId(properties, L"Item", &item))) {
    return L"properties";
  }
  auto read = [&](const wchar_t* key) {
    Variant name = Variant::FromText(key);
    DISPPARAMS params{name.get(), nullptr, 1, 0};
    Variant found;
    if (FAILED(properties->Invoke(exists, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, found.receive(),
                                  nullptr, nullptr))) {
      return std::wstring(L"?");
    }
    if (V_VT(found.get()) != VT_BOOL || V_BOOL(found.get()) == VARIANT_FALSE) return std::wstring(L"none");
    Variant value;
    if (FAILED(properties->Invoke(item, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &params, value.receive(),
                                  nullptr, nullptr))) {
      return std::wstring(L"?");
    }
    return TraceVariant(value.get());
  };
  return L"{" + read(L"NodeName") + L", status " + read(L"Status") + L"}";
}

class TracedObjectRack final : public TracedView<IObjectRack, &IID_IObjectRack> {
 public:
  using TracedView::TracedView;
  HRESULT STDMETHODCALLTYPE GetRackObject(const wchar_t* name, REFIID iid, void** object) override;

 private:
  TRACED_RESERVED(03)
};

class TracedTestOptions final : public TracedView<ITestOptions, &IID_ITestOptions> {
 public:
  using TracedView::TracedView;
  HRESULT STDMETHODCALLTYPE GetOption(BSTR group, BSTR name, VARIANT* value, long a0, long a1) override;
  HRESULT STDMETHODCALLTYPE SetOption(BSTR group, BSTR name, VARIANT* value, long a0, long a1, long a2, long a3,
                                      long a4) override;

 private:
  TRACED_RESERVED(03)
  TRACED_RESERVED(04) TRACED_RESERVED(05) TRACED_RESERVED(06) TRACED_RESERVED(07) TRACED_RESERVED(08)
      TRACED_RESERVED(09) TRACED_RESERVED(10) TRACED_RESERVED(11) TRACED_RESERVED(12) TRACED_RESERVED(13)
          TRACED_RESERVED(14) TRACED_RESERVED(15) TRACED_RESERVED(16) TRACED_RESERVED(17) TRACED_RESERVED(18)
              TRACED_RESERVED(19) TRACED_RESERVED(20) TRACED_RESERVED(21) TRACED_RESERVED(22) TRACED_RESERVED(23)
                  TRACED_RESERVED(24) TRACED_RESERVED(25) TRACED_RESERVED(26) TRACED_RESERVED(27) TRACED_RESERVED(28)
                      TRACED_RESERVED(29)
};

class TracedFileLocator final : public TracedView<IFileLocator, &IID_IFileLocator> {
 public:
  using TracedView::TracedView;
  HRESULT STDMETHODCALLTYPE LocateFile(BSTR path, long mode, BSTR* fileSystemPath, BSTR* archeonPath) override;

 private:
  TRACED_RESERVED(03)
  TRACED_RESERVED(04) TRACED_RESERVED(05) TRACED_RESERVED(06) TRACED_RESERVED(07) TRACED_RESERVED(08)
      TRACED_RESERVED(09) TRACED_RESERVED(10) TRACED_RESERVED(11)
};

// The traced view of the host's Archeon manager and, where the manager offers it, of the
// host's open dialog: one object with both interfaces, as the host's own is, so that COM
// identity holds (IUnknown is the same pointer from either interface, and each interface
// answers for the other).
class TracedArcheonManager final : public IArcheonManager, public ITestOpenDialog {
 public:
  explicit TracedArcheonManager(IArcheonManager* real) noexcept : real_(real) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return refs_.AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return refs_.Release(this); }

  HRESULT STDMETHODCALLTYPE GetTestSetContext(BSTR* context) override;
  HRESULT STDMETHODCALLTYPE IsConnected(long* connected) override;
  HRESULT STDMETHODCALLTYPE GetTestId(BSTR path, long* id) override;
  HRESULT STDMETHODCALLTYPE DownloadTest(BSTR path, const wchar_t* filter, BSTR* localPath) override;
  HRESULT STDMETHODCALLTYPE GetConnectionInfo(BSTR* server, BSTR* project, BSTR* user, BSTR* password,
                                              BSTR* domain) override;
  HRESULT STDMETHODCALLTYPE FindTestInTestSet(BSTR testSet, long id, BSTR* found) override;
  HRESULT STDMETHODCALLTYPE AddTestToTestSet(BSTR testSet, long id, BSTR context, long* value) override;

  HRESULT STDMETHODCALLTYPE ShowOpenDialog(short* result) override;
  HRESULT STDMETHODCALLTYPE GetSelectedPath(BSTR* path) override;
  HRESULT STDMETHODCALLTYPE GetSelectedArcheonPath(BSTR* path) override;
  HRESULT STDMETHODCALLTYPE InitOpenDialog(long a0, long a1, long* values, BSTR folder, const wchar_t* empty,
                                           short a2) override;
  HRESULT STDMETHODCALLTYPE SetStartArcheonFolder(BSTR folder) override;

 private:
  // The host's open dialog, asked of the host's manager when the module asks for it until
  // the host offers it; once offered it stands for the view's life, as COM identity asks.
  bool OffersDialog() noexcept;

  TracedRefCount refs_;
  ComPtr<IArcheonManager> real_;
  ComPtr<ITestOpenDialog> dialog_;

  // The open dialog's placeholder slots are the manager's of the same numbers.
  TRACED_RESERVED(03)
  TRACED_RESERVED(04) TRACED_RESERVED(05) TRACED_RESERVED(06) TRACED_RESERVED(07) TRACED_RESERVED(08) TRACED_RESERVED(
      10) TRACED_RESERVED(11) TRACED_RESERVED(12) TRACED_RESERVED(13) TRACED_RESERVED(14) TRACED_RESERVED(15)
      TRACED_RESERVED(16) TRACED_RESERVED(18) TRACED_RESERVED(19) TRACED_RESERVED(20) TRACED_RESERVED(
          21) TRACED_RESERVED(22) TRACED_RESERVED(23) TRACED_RESERVED(24) TRACED_RESERVED(25) TRACED_RESERVED(27)
          TRACED_RESERVED(28) TRACED_RESERVED(29) TRACED_RESERVED(30) TRACED_RESERVED(31) TRACED_RESERVED(
              32) TRACED_RESERVED(33) TRACED_RESERVED(34) TRACED_RESERVED(35) TRACED_RESERVED(36) TRACED_RESERVED(37)
              TRACED_RESERVED(38) TRACED_RESERVED(39) TRACED_RESERVED(40) TRACED_RESERVED(41) TRACED_RESERVED(42)
                  TRACED_RESERVED(43) TRACED_RESERVED(44) TRACED_RESERVED(45) TRACED_RESERVED(47) TRACED_RESERVED(48)
                      TRACED_RESERVED(49) TRACED_RESERVED(50) TRACED_RESERVED(51) TRACED_RESERVED(52) TRACED_RESERVED(
                          53) TRACED_RESERVED(54) TRACED_RESERVED(55) TRACED_RESERVED(56) TRACED_RESERVED(57)
                          TRACED_RESERVED(58) TRACED_RESERVED(59) TRACED_RESERVED(60) TRACED_RESERVED(61)
                              TRACED_RESERVED(62) TRACED_RESERVED(63) TRACED_RESERVED(64) TRACED_RESERVED(66)
                                  TRACED_RESERVED(67) TRACED_RESERVED(68) TRACED_RESERVED(69) TRACED_RESERVED(70)
                                      TRACED_RESERVED(71) TRACED_RESERVED(72) TRACED_RESERVED(73) TRACED_RESERVED(74)
                                          TRACED_RESERVED(75) TRACED_RESERVED(76) TRACED_RESERVED(77)
                                              TRACED_RESERVED(78) TRACED_RESERVED(79) TRACED_RESERVED(80)
                                                  TRACED_RESERVED(81) TRACED_RESERVED(82) TRACED_RESERVED(83)
                                                      TRACED_RESERVED(84) TRACED_RESERVED(85) TRACED_RESERVED(86)
                                                          TRACED_RESERVED(87) TRACED_RESERVED(88) TRACED_RESERVED(89)
                                                              TRACED_RESERVED(90) TRACED_RESERVED(91)
                                                                  TRACED_RESERVED(92) TRACED_RESERVED(93)
                                                                      TRACED_RESERVED(94) TRACED_RESERVED(95)
                                                                          TRACED_RESERVED(96) TRACED_RESERVED(97)
                                                                              TRACED_RESERVED(98) TRACED_RESERVED(99)
                                                                                  TRACED_RESERVED(100)
};

class TracedTestReport final : public TracedView<ITestReport, &IID_ITestReport> {
 public:
  using TracedView::TracedView;
  HRESULT STDMETHODCALLTYPE AddEvent(BSTR eventType, IDispatch* properties, long parent, long* eventId) override;
  HRESULT STDMETHODCALLTYPE EnterNode(long eventId, long* value) override;
  HRESULT STDMETHODCALLTYPE LeaveNode(long* value) override;
  HRESULT STDMETHODCALLTYPE SetEventStatus(long eventId, long status) override;

 private:
  TRACED_RESERVED(03) TRACED_RESERVED(04) TRACED_RESERVED(05) TRACED_RESERVED(06) TRACED_RESERVED(10)
};

HRESULT STDMETHODCALLTYPE TracedObjectRack::GetRackObject(const wchar_t* name, REFIID iid, void** object) {
  TracedCall call(L"GetRackObject", [&] { return TraceList({TraceQuote(name), InterfaceName(iid)}); });
  const HRESULT hr = real_->GetRackObject(name, iid, object);
  // What a failing lookup leaves in *object is not the caller's: it stays as it is.
  if (SUCCEEDED(hr) && object) TraceFound(iid, object);
  return call.Done(hr, nullptr, [&] { return TraceOutObject(object); });
}

HRESULT STDMETHODCALLTYPE TracedTestOptions::GetOption(BSTR group, BSTR name, VARIANT* value, long a0, long a1) {
  // The value is the option's, handed back.
  TracedCall call(L"GetOption", [&] {
    return TraceList({TraceText(group), TraceText(name), TraceNumber(a0), TraceNumber(a1)});
  });
  const HRESULT hr = real_->GetOption(group, name, value, a0, a1);
  return call.Done(hr, nullptr, [&] { return TraceVariant(value); });
}

HRESULT STDMETHODCALLTYPE TracedTestOptions::SetOption(BSTR group, BSTR name, VARIANT* value, long a0, long a1, long a2,
                                                       long a3, long a4) {
  TracedCall call(L"SetOption", [&] {
    return TraceList({TraceText(group), TraceText(name), TraceVariant(value), TraceNumber(a0), TraceNumber(a1),
                      TraceNumber(a2), TraceNumber(a3), TraceNumber(a4)});
  });
  const HRESULT hr = real_->SetOption(group, name, value, a0, a1, a2, a3, a4);
  return call.Done(hr);
}

HRESULT STDMETHODCALLTYPE TracedFileLocator::LocateFile(BSTR path, long mode, BSTR* fileSystemPath, BSTR* archeonPath) {
  TracedCall call(L"LocateFile", [&] { return TraceList({TraceText(path), TraceNumber(mode)}); });
  const HRESULT hr = real_->LocateFile(path, mode, fileSystemPath, archeonPath);
  return call.Done(hr, nullptr, [&] { return TraceList({TraceOutText(fileSystemPath), TraceOutText(archeonPath)}); });
}

HRESULT STDMETHODCALLTYPE TracedArcheonManager::GetTestSetContext(BSTR* context) {
  TracedCall call(L"GetTestSetContext", NoArguments);
  const HRESULT hr = real_->GetTestSetContext(context);
  return call.Done(hr, nullptr, [&] { return TraceList({TraceOutText(context)}); });
}

HRESULT STDMETHODCALLTYPE TracedArcheonManager::IsConnected(long* connected) {
  TracedCall call(L"IsConnected", NoArguments);
  const HRESULT hr = real_->IsConnected(connected);
  return call.Done(hr, nullptr, [&] { return TraceList({TraceOutNumber(connected)}); });
}

HRESULT STDMETHODCALLTYPE TracedArcheonManager::GetTestId(BSTR path, long* id) {
  TracedCall call(L"GetTestId", [&] { return TraceList({TraceText(path)}); });
  const HRESULT hr = real_->GetTestId(path, id);
  return call.Done(hr, nullptr, [&] { return TraceList({TraceOutNumber(id)}); });
}

HRESULT STDMETHODCALLTYPE TracedArcheonManager::DownloadTest(BSTR path, const wchar_t* filter, BSTR* localPath) {
  TracedCall call(L"DownloadTest", [&] { return TraceList({TraceText(path), TraceQuote(filter)}); });
  const HRESULT hr = real_->DownloadTest(path, filter, localPath);
  return call.Done(hr, nullptr, [&] { return TraceList({TraceOutText(localPath)}); });
}

HRESULT STDMETHODCALLTYPE TracedArcheonManager::GetConnectionInfo(BSTR* server, BSTR* project, BSTR* user,
                                                                  BSTR* password, BSTR* domain) {
  TracedCall call(L"GetConnectionInfo", NoArguments);
  const HRESULT hr = real_->GetConnectionInfo(server, project, user, password, domain);
  return call.Done(hr, nullptr, [&] {
    return TraceList(
        {TraceOutText(server), TraceOutText(project), TraceOutText(user), TraceSecret(), TraceOutText(domain)});
  });
}

HRESULT STDMETHODCALLTYPE TracedArcheonManager::FindTestInTestSet(BSTR testSet, long id, BSTR* found) {
  TracedCall call(L"FindTestInTestSet", [&] { return TraceList({TraceText(testSet), TraceNumber(id)}); });
  const HRESULT hr = real_->FindTestInTestSet(testSet, id, found);
  return call.Done(hr, nullptr, [&] { return TraceList({TraceOutText(found)}); });
}

HRESULT STDMETHODCALLTYPE TracedArcheonManager::AddTestToTestSet(BSTR testSet, long id, BSTR context, long* value) {
  TracedCall call(L"AddTestToTestSet", [&] {
    return TraceList({TraceText(testSet), TraceNumber(id), TraceText(context)});
  });
  const HRESULT hr = real_->AddTestToTestSet(testSet, id, context, value);
  return call.Done(hr, nullptr, [&] { return TraceList({TraceOutNumber(value)}); });
}

HRESULT STDMETHODCALLTYPE TracedTestReport::AddEvent(BSTR eventType, IDispatch* properties, long parent,
                                                     long* eventId) {
  TracedCall call(L"AddEvent", [&] {
    return TraceList({TraceText(eventType), StepProperties(properties), TraceNumber(parent)});
  });
  const HRESULT hr = real_->AddEvent(eventType, properties, parent, eventId);
  return call.Done(hr, nullptr, [&] { return TraceList({TraceOutNumber(eventId)}); });
}

HRESULT STDMETHODCALLTYPE TracedTestReport::EnterNode(long eventId, long* value) {
  TracedCall call(L"EnterNode", [&] { return TraceList({TraceNumber(eventId)}); });
  const HRESULT hr = real_->EnterNode(eventId, value);
  return call.Done(hr, nullptr, [&] { return TraceList({TraceOutNumber(value)}); });
}

HRESULT STDMETHODCALLTYPE TracedTestReport::LeaveNode(long* value) {
  TracedCall call(L"LeaveNode", NoArguments);
  const HRESULT hr = real_->LeaveNode(value);
  return call.Done(hr, nullptr, [&] { return TraceList({TraceOutNumber(value)}); });
}

HRESULT STDMETHODCALLTYPE TracedTestReport::SetEventStatus(long eventId, long status) {
  TracedCall call(L"SetEventStatus", [&] { return TraceList({TraceNumber(eventId), TraceNumber(status)}); });
  const HRESULT hr = real_->SetEventStatus(eventId, status);
  return call.Done(hr);
}

HRESULT STDMETHODCALLTYPE TracedArcheonManager::ShowOpenDialog(short* result) {
  TracedCall call(L"ShowOpenDialog", NoArguments);
  const HRESULT hr = dialog_->ShowOpenDialog(result);
  return call.Done(hr, nullptr, [&] { return TraceList({TraceOutNumber(result)}); });
}

HRESULT STDMETHODCALLTYPE TracedArcheonManager::GetSelectedPath(BSTR* path) {
  TracedCall call(L"GetSelectedPath", NoArguments);
  const HRESULT hr = dialog_->GetSelectedPath(path);
  return call.Done(hr, nullptr, [&] { return TraceList({TraceOutText(path)}); });
}

HRESULT STDMETHODCALLTYPE TracedArcheonManager::GetSelectedArcheonPath(BSTR* path) {
  TracedCall call(L"GetSelectedArcheonPath", NoArguments);
  const HRESULT hr = dialog_->GetSelectedArcheonPath(path);
  return call.Done(hr, nullptr, [&] { return TraceList({TraceOutText(path)}); });
}

HRESULT STDMETHODCALLTYPE TracedArcheonManager::InitOpenDialog(long a0, long a1, long* values, BSTR folder,
                                                               const wchar_t* empty, short a2) {
  TracedCall call(L"InitOpenDialog", [&] {
    // values holds a1 entries; the first three are the ones that are not 0.
    std::wstring shown = L"[";
    for (long i = 0; values && i < a1 && i < 3; ++i) shown += (i ? L", " : L"") + TraceNumber(values[i]);
    return TraceList(
        {TraceNumber(a0), TraceNumber(a1), shown + L", ...]", TraceText(folder), TraceQuote(empty), TraceNumber(a2)});
  });
  const HRESULT hr = dialog_->InitOpenDialog(a0, a1, values, folder, empty, a2);
  return call.Done(hr);
}

HRESULT STDMETHODCALLTYPE TracedArcheonManager::SetStartArcheonFolder(BSTR folder) {
  TracedCall call(L"SetStartArcheonFolder", [&] { return TraceList({TraceText(folder)}); });
  const HRESULT hr = dialog_->SetStartArcheonFolder(folder);
  return call.Done(hr);
}

HRESULT STDMETHODCALLTYPE TracedArcheonManager::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IArcheonManager)) {
    *out = static_cast<IArcheonManager*>(this);
  } else if (IsEqualIID(iid, IID_ITestOpenDialog) && OffersDialog()) {
    *out = static_cast<ITestOpenDialog*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

bool TracedArcheonManager::OffersDialog() noexcept {
  if (dialog_) return true;
  TracedCall call(L"QueryInterface", [] { return InterfaceName(IID_ITestOpenDialog); });
  const HRESULT hr = real_->QueryInterface(IID_ITestOpenDialog, dialog_.receive_void());
  if (FAILED(hr)) dialog_.reset();  // nothing a failing answer left is used
  call.Done(hr, nullptr, [&] { return dialog_ ? std::wstring(L"object") : std::wstring(L"null"); });
  return static_cast<bool>(dialog_);
}

void TraceFound(REFIID iid, void** raw) noexcept {
  if (!*raw) return;
  IUnknown* traced = nullptr;
  if (IsEqualIID(iid, IID_IObjectRack)) {
    traced = static_cast<IObjectRack*>(new (std::nothrow) TracedObjectRack(static_cast<IObjectRack*>(*raw)));
  } else if (IsEqualIID(iid, IID_ITestOptions)) {
    traced = static_cast<ITestOptions*>(new (std::nothrow) TracedTestOptions(static_cast<ITestOptions*>(*raw)));
  } else if (IsEqualIID(iid, IID_IFileLocator)) {
    traced = static_cast<IFileLocator*>(new (std::nothrow) TracedFileLocator(static_cast<IFileLocator*>(*raw)));
  } else if (IsEqualIID(iid, IID_IArcheonManager)) {
    traced =
        static_cast<IArcheonManager*>(new (std::nothrow) TracedArcheonManager(static_cast<IArcheonManager*>(*raw)));
  } else if (IsEqualIID(iid, IID_ITestReport)) {
    traced = static_cast<ITestReport*>(new (std::nothrow) TracedTestReport(static_cast<ITestReport*>(*raw)));
  }
  if (!traced) return;
  // The view holds a reference of its own; the one the host handed out goes.
  traced->AddRef();
  static_cast<IUnknown*>(*raw)->Release();
  *raw = traced;
}

}  // namespace

void TraceRack(ComPtr<IObjectRack>* rack) noexcept {
  if (!rack || !rack->get()) return;
  void* raw = rack->get();
  rack->get()->AddRef();
  TraceFound(IID_IObjectRack, &raw);
  rack->attach(static_cast<IObjectRack*>(raw));
}

}  // namespace pontis
