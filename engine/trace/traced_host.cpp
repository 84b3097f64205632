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

// A step's node name and status, read from its property dictionary, so that the line says
// which step it is: {"Run Kovrin Test", status 0}.
std::wstring StepProperties(IDispatch* properties) {
  if (!properties) return L"null";
  OLECHAR itemName[] = L"Item";
  LPOLESTR names[] = {itemName};
  DISPID item = 0;
  if (FAILED(properties->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &item))) return L"properties";
  auto read = [&](const wchar_t* key) {
    Variant name = Variant::FromText(key);
    DISPPARAMS params{name.get(), nullptr, 1, 0};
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

class TracedArcheonManager final : public TracedView<IArcheonManager, &IID_IArcheonManager> {
 public:
  using TracedView::TracedView;
  // Also the host's open dialog, which the dialogs ask the manager for.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  HRESULT STDMETHODCALLTYPE GetTestSetContext(BSTR* context) override;
  HRESULT STDMETHODCALLTYPE IsConnected(long* connected) override;
  HRESULT STDMETHODCALLTYPE GetTestId(BSTR path, long* id) override;
  HRESULT STDMETHODCALLTYPE DownloadTest(BSTR path, const wchar_t* filter, BSTR* localPath) override;
  HRESULT STDMETHODCALLTYPE GetConnectionInfo(BSTR* server, BSTR* project, BSTR* user, BSTR* password,
                                              BSTR* domain) override;
  HRESULT STDMETHODCALLTYPE FindTestInTestSet(BSTR testSet, long id, BSTR* found) override;
  HRESULT STDMETHODCALLTYPE AddTestToTestSet(BSTR testSet, long id, BSTR context, long* value) override;

 private:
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

class TracedTestOpenDialog final : public TracedView<ITestOpenDialog, &IID_ITestOpenDialog> {
 public:
  using TracedView::TracedView;
  HRESULT STDMETHODCALLTYPE ShowOpenDialog(short* result) override;
  HRESULT STDMETHODCALLTYPE GetSelectedPath(BSTR* path) override;
  HRESULT STDMETHODCALLTYPE GetSelectedArcheonPath(BSTR* path) override;
  HRESULT STDMETHODCALLTYPE InitOpenDialog(long a0, long a1, long* values, BSTR folder, const wchar_t* empty,
                                           short a2) override;
  HRESULT STDMETHODCALLTYPE SetStartArcheonFolder(BSTR folder) override;

 private:
  TRACED_RESERVED(03)
  TRACED_RESERVED(04) TRACED_RESERVED(05) TRACED_RESERVED(06) TRACED_RESERVED(10) TRACED_RESERVED(12)
      TRACED_RESERVED(13) TRACED_RESERVED(14) TRACED_RESERVED(15) TRACED_RESERVED(16)
};

HRESULT STDMETHODCALLTYPE TracedObjectRack::GetRackObject(const wchar_t* name, REFIID iid, void** object) {
  TracedCall call(L"GetRackObject", {TraceQuote(name), InterfaceName(iid)});
  const HRESULT hr = real_->GetRackObject(name, iid, object);
  // What a failing lookup leaves in *object is not the caller's: it stays as it is.
  if (SUCCEEDED(hr) && object) TraceFound(iid, object);
  return call.Done(hr, nullptr, [&] { return TraceOutObject(object); });
}

HRESULT STDMETHODCALLTYPE TracedTestOptions::GetOption(BSTR group, BSTR name, VARIANT* value, long a0, long a1) {
  // The value is the option's, handed back.
  TracedCall call(L"GetOption", {TraceText(group), TraceText(name), TraceNumber(a0), TraceNumber(a1)});
  const HRESULT hr = real_->GetOption(group, name, value, a0, a1);
  return call.Done(hr, nullptr, [&] { return TraceVariant(value); });
}

HRESULT STDMETHODCALLTYPE TracedTestOptions::SetOption(BSTR group, BSTR name, VARIANT* value, long a0, long a1, long a2,
                                                       long a3, long a4) {
  TracedCall call(L"SetOption", {TraceText(group), TraceText(name), TraceVariant(value), TraceNumber(a0),
                                 TraceNumber(a1), TraceNumber(a2), TraceNumber(a3), TraceNumber(a4)});
  const HRESULT hr = real_->SetOption(group, name, value, a0, a1, a2, a3, a4);
  return call.Done(hr);
}

HRESULT STDMETHODCALLTYPE TracedFileLocator::LocateFile(BSTR path, long mode, BSTR* fileSystemPath, BSTR* archeonPath) {
  TracedCall call(L"LocateFile", {TraceText(path), TraceNumber(mode)});
  const HRESULT hr = real_->LocateFile(path, mode, fileSystemPath, archeonPath);
  return call.Done(hr, nullptr, [&] { return TraceList({TraceOutText(fileSystemPath), TraceOutText(archeonPath)}); });
}

HRESULT STDMETHODCALLTYPE TracedArcheonManager::GetTestSetContext(BSTR* context) {
  TracedCall call(L"GetTestSetContext", {});
  const HRESULT hr = real_->GetTestSetContext(context);
  return call.Done(hr, nullptr, [&] { return TraceList({TraceOutText(context)}); });
}

HRESULT STDMETHODCALLTYPE TracedArcheonManager::IsConnected(long* connected) {
  TracedCall call(L"IsConnected", {});
  const HRESULT hr = real_->IsConnected(connected);
  return call.Done(hr, nullptr, [&] { return TraceList({TraceOutNumber(connected)}); });
}

HRESULT STDMETHODCALLTYPE TracedArcheonManager::GetTestId(BSTR path, long* id) {
  TracedCall call(L"GetTestId", {TraceText(path)});
  const HRESULT hr = real_->GetTestId(path, id);
  return call.Done(hr, nullptr, [&] { return TraceList({TraceOutNumber(id)}); });
}

HRESULT STDMETHODCALLTYPE TracedArcheonManager::DownloadTest(BSTR path, const wchar_t* filter, BSTR* localPath) {
  TracedCall call(L"DownloadTest", {TraceText(path), TraceQuote(filter)});
  const HRESULT hr = real_->DownloadTest(path, filter, localPath);
  return call.Done(hr, nullptr, [&] { return TraceList({TraceOutText(localPath)}); });
}

HRESULT STDMETHODCALLTYPE TracedArcheonManager::GetConnectionInfo(BSTR* server, BSTR* project, BSTR* user,
                                                                  BSTR* password, BSTR* domain) {
  TracedCall call(L"GetConnectionInfo", {});
  const HRESULT hr = real_->GetConnectionInfo(server, project, user, password, domain);
  return call.Done(hr, nullptr, [&] {
    return TraceList(
        {TraceOutText(server), TraceOutText(project), TraceOutText(user), TraceSecret(), TraceOutText(domain)});
  });
}

HRESULT STDMETHODCALLTYPE TracedArcheonManager::FindTestInTestSet(BSTR testSet, long id, BSTR* found) {
  TracedCall call(L"FindTestInTestSet", {TraceText(testSet), TraceNumber(id)});
  const HRESULT hr = real_->FindTestInTestSet(testSet, id, found);
  return call.Done(hr, nullptr, [&] { return TraceList({TraceOutText(found)}); });
}

HRESULT STDMETHODCALLTYPE TracedArcheonManager::AddTestToTestSet(BSTR testSet, long id, BSTR context, long* value) {
  TracedCall call(L"AddTestToTestSet", {TraceText(testSet), TraceNumber(id), TraceText(context)});
  const HRESULT hr = real_->AddTestToTestSet(testSet, id, context, value);
  return call.Done(hr, nullptr, [&] { return TraceList({TraceOutNumber(value)}); });
}

HRESULT STDMETHODCALLTYPE TracedTestReport::AddEvent(BSTR eventType, IDispatch* properties, long parent,
                                                     long* eventId) {
  TracedCall call(L"AddEvent", {TraceText(eventType), StepProperties(properties), TraceNumber(parent)});
  const HRESULT hr = real_->AddEvent(eventType, properties, parent, eventId);
  return call.Done(hr, nullptr, [&] { return TraceList({TraceOutNumber(eventId)}); });
}

HRESULT STDMETHODCALLTYPE TracedTestReport::EnterNode(long eventId, long* value) {
  TracedCall call(L"EnterNode", {TraceNumber(eventId)});
  const HRESULT hr = real_->EnterNode(eventId, value);
  return call.Done(hr, nullptr, [&] { return TraceList({TraceOutNumber(value)}); });
}

HRESULT STDMETHODCALLTYPE TracedTestReport::LeaveNode(long* value) {
  TracedCall call(L"LeaveNode", {});
  const HRESULT hr = real_->LeaveNode(value);
  return call.Done(hr, nullptr, [&] { return TraceList({TraceOutNumber(value)}); });
}

HRESULT STDMETHODCALLTYPE TracedTestReport::SetEventStatus(long eventId, long status) {
  TracedCall call(L"SetEventStatus", {TraceNumber(eventId), TraceNumber(status)});
  const HRESULT hr = real_->SetEventStatus(eventId, status);
  return call.Done(hr);
}

HRESULT STDMETHODCALLTYPE TracedTestOpenDialog::ShowOpenDialog(short* result) {
  TracedCall call(L"ShowOpenDialog", {});
  const HRESULT hr = real_->ShowOpenDialog(result);
  return call.Done(hr, nullptr, [&] { return TraceList({TraceOutNumber(result)}); });
}

HRESULT STDMETHODCALLTYPE TracedTestOpenDialog::GetSelectedPath(BSTR* path) {
  TracedCall call(L"GetSelectedPath", {});
  const HRESULT hr = real_->GetSelectedPath(path);
  return call.Done(hr, nullptr, [&] { return TraceList({TraceOutText(path)}); });
}

HRESULT STDMETHODCALLTYPE TracedTestOpenDialog::GetSelectedArcheonPath(BSTR* path) {
  TracedCall call(L"GetSelectedArcheonPath", {});
  const HRESULT hr = real_->GetSelectedArcheonPath(path);
  return call.Done(hr, nullptr, [&] { return TraceList({TraceOutText(path)}); });
}

HRESULT STDMETHODCALLTYPE TracedTestOpenDialog::InitOpenDialog(long a0, long a1, long* values, BSTR folder,
                                                               const wchar_t* empty, short a2) {
  // values holds a1 entries; the first three are the ones that are not 0.
  std::wstring shown = L"[";
  for (long i = 0; values && i < a1 && i < 3; ++i) shown += (i ? L", " : L"") + TraceNumber(values[i]);
  TracedCall call(L"InitOpenDialog", {TraceNumber(a0), TraceNumber(a1), shown + L", ...]", TraceText(folder),
                                      TraceQuote(empty), TraceNumber(a2)});
  const HRESULT hr = real_->InitOpenDialog(a0, a1, values, folder, empty, a2);
  return call.Done(hr);
}

HRESULT STDMETHODCALLTYPE TracedTestOpenDialog::SetStartArcheonFolder(BSTR folder) {
  TracedCall call(L"SetStartArcheonFolder", {TraceText(folder)});
  const HRESULT hr = real_->SetStartArcheonFolder(folder);
  return call.Done(hr);
}

HRESULT STDMETHODCALLTYPE TracedArcheonManager::QueryInterface(REFIID iid, void** out) {
  if (!out || !IsEqualIID(iid, IID_ITestOpenDialog)) return TracedView::QueryInterface(iid, out);
  TracedCall call(L"QueryInterface", {InterfaceName(iid)});
  const HRESULT hr = real_->QueryInterface(iid, out);
  if (SUCCEEDED(hr)) TraceFound(iid, out);
  return call.Done(hr, nullptr, [&] { return TraceOutObject(out); });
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
  } else if (IsEqualIID(iid, IID_ITestOpenDialog)) {
    traced =
        static_cast<ITestOpenDialog*>(new (std::nothrow) TracedTestOpenDialog(static_cast<ITestOpenDialog*>(*raw)));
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
