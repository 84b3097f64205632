#include "standins/runner_registration.h"

#include <stdexcept>

#include "support/com/hresult.h"

namespace pontis::standins {

class RunnerClassRegistration::Factory final : public IClassFactory, public StandinObject {
 public:
  Factory(int generation, ComPtr<StandinRunner> shared)
      : StandinObject({"CreateInstance", "LockServer"}),
        generation_(generation),
        shared_(std::move(shared)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    RETURN_IF_NULL_OUT(object);
    *object = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory)) {
      return E_NOINTERFACE;
    }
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
      RETURN_HR_IF(CLASS_E_NOAGGREGATION, outer != nullptr);
      RETURN_IF_FAILED(r.hr);
      RETURN_HR_IF(REGDB_E_CLASSNOTREG, handsOutNone_);
      ComPtr<StandinRunner> runner = shared_ ? shared_ : StandinRunner::Create(generation_);
      // Kept first: a creation that fails (no memory to keep it) hands out nothing.
      created_.push_back(runner);
      const HRESULT hr = runner->QueryInterface(iid, object);
      if (FAILED(hr)) created_.pop_back();
      return hr;
    });
  }

  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    return ComBoundary([&] { return Answer("LockServer", {Num(lock)}).hr; });
  }

  std::vector<ComPtr<StandinRunner>> created_;

  void HandOut(ComPtr<StandinRunner> runner) {
    // The flag has to be read before the move, which leaves runner null.
    handsOutNone_ = !runner;
    shared_ = std::move(runner);
  }

  // The references the class object holds on runner.
  long Holds(const StandinRunner& runner) const {
    long held = shared_.get() == &runner ? 1 : 0;
    for (const auto& handedOut : created_) {
      if (handedOut.get() == &runner) ++held;
    }
    return held;
  }

 private:
  bool handsOutNone_ = false;
  int generation_;
  ComPtr<StandinRunner> shared_;
};

RunnerClassRegistration::RunnerClassRegistration(int generation) {
  if (generation < 1 || generation > 3) throw std::invalid_argument("runner generation 1 to 3");
  factory_.attach(new Factory(generation, {}));
  Register();
}

RunnerClassRegistration::RunnerClassRegistration(ComPtr<StandinRunner> shared) {
  factory_.attach(new Factory(shared->generation(), shared));
  Register();
}

void RunnerClassRegistration::Register() {
  // In process only: as a local server the test program would also serve the runner to the
  // other processes a test starts (cscript), in place of the registered stand-in server.
  status_ = CoRegisterClassObject(CLSID_RunnerAutomation, static_cast<IClassFactory*>(factory_.get()),
                                  CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                  &cookie_);
}

RunnerClassRegistration::~RunnerClassRegistration() {
  // The cookie is meaningful only if registration succeeded.
  if (SUCCEEDED(status_)) CoRevokeClassObject(cookie_);
}

void RunnerClassRegistration::HandOut(ComPtr<StandinRunner> runner) { factory_->HandOut(std::move(runner)); }

const std::vector<ComPtr<StandinRunner>>& RunnerClassRegistration::created() const {
  return factory_->created_;
}

const CallLog& RunnerClassRegistration::factory_log() const { return factory_->log(); }

void RunnerClassRegistration::OnCreate(std::function<void()> hook) {
  if (!hook) {
    factory_->OnCall("CreateInstance", nullptr);
    return;
  }
  factory_->OnCall("CreateInstance", [hook = std::move(hook)](const Call&) { hook(); });
}

long RunnerClassRegistration::OthersReferences(const StandinRunner& runner) const {
  return runner.ref_count() - factory_->Holds(runner);
}

}  // namespace pontis::standins
