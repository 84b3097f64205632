#include "standins/standin_shell.h"

#include "support/com/hresult.h"

namespace pontis::standins {

StandinShell::StandinShell() : StandinObject({"GetShellValue", "ShellMessageBox"}) {}

ComPtr<StandinShell> StandinShell::Create() {
  ComPtr<StandinShell> shell;
  shell.attach(new StandinShell());
  return shell;
}

HRESULT StandinShell::QueryInterface(REFIID iid, void** object) {
  RETURN_IF_NULL_OUT(object);
  *object = nullptr;
  // Both interface ids get the same IHostShell pointer, which keeps the object's COM identity.
  if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IHostShell)) return E_NOINTERFACE;
  *object = static_cast<IHostShell*>(this);
  AddRef();
  return S_OK;
}

HRESULT StandinShell::GetShellValue(BSTR name, VARIANT* value) {
  return ComBoundary([&]() -> HRESULT {
    const OpResult r = Answer("GetShellValue", {BstrText(name)});
    RETURN_IF_NULL_OUT(value);
    // Tested before r.hr, so another name gives E_INVALIDARG even when a different failure is set.
    RETURN_HR_IF(E_INVALIDARG, BstrText(name) != L"Installation Dir");
    if (FAILED(r.hr) && !state_.value_despite_failure) return r.hr;
    // The caller must pass an initialised VARIANT, since clearing reads its type to free the old
    // content.
    VariantClear(value);
    RETURN_IF_FAILED(VariantCopy(value, state_.installation_dir.get()));
    return r.hr;
  });
}

HRESULT StandinShell::ShellMessageBox(long first, BSTR text, long style, long fourth, long fifth, BSTR caption,
                                      long* result) {
  return ComBoundary([&]() -> HRESULT {
    const OpResult r = Answer("ShellMessageBox", {Num(first), BstrText(text), Num(style), Num(fourth), Num(fifth),
                                                  caption ? BstrText(caption) : L"(null)"});
    RETURN_IF_NULL_OUT(result);
    // Written even when r.hr is a failure.
    if (state_.button) *result = *state_.button;
    return r.hr;
  });
}

class ShellClassRegistration::Factory final : public IClassFactory, public StandinObject {
 public:
  explicit Factory(ComPtr<StandinShell> shell)
      : StandinObject({"CreateInstance", "LockServer"}), shell_(std::move(shell)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    RETURN_IF_NULL_OUT(object);
    *object = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory)) return E_NOINTERFACE;
    *object = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  PONTIS_STANDIN_REFCOUNT

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    return ComBoundary([&]() -> HRESULT {
      const OpResult r = Answer("CreateInstance", {GuidText(iid)});
      RETURN_IF_NULL_OUT(object);
      *object = nullptr;
      // Aggregation is refused before the set result is considered.
      RETURN_HR_IF(CLASS_E_NOAGGREGATION, outer != nullptr);
      RETURN_IF_FAILED(r.hr);
      return shell_->QueryInterface(iid, object);
    });
  }

  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    return ComBoundary([&] { return Answer("LockServer", {Num(lock)}).hr; });
  }

 private:
  ComPtr<StandinShell> shell_;
};

ShellClassRegistration::ShellClassRegistration(ComPtr<StandinShell> shell) : shell_(std::move(shell)) {
  factory_.attach(new Factory(shell_));
  status_ = CoRegisterClassObject(CLSID_HostShellService, static_cast<IClassFactory*>(factory_.get()),
                                  CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
}

ShellClassRegistration::~ShellClassRegistration() {
  // Revokes only what was registered, and does so before the members release the factory and the
  // shell.
  if (SUCCEEDED(status_)) CoRevokeClassObject(cookie_);
}

StandinObject& ShellClassRegistration::factory() const noexcept { return *factory_.get(); }

}  // namespace pontis::standins
