#include "engine/trace/watched_runner.h"

#include <atomic>
#include <new>
#include <utility>

#include "engine/contracts/result_codes.h"
#include "engine/trace/traced_object.h"

namespace pontis {
namespace {

std::atomic<long> g_fixedCallTimeoutForTests{0};

class WatchedRunner final : public IRunnerAutomation3 {
 public:
  WatchedRunner(std::shared_ptr<CRunnerWatch> watch, IRunnerAutomation* r1, IRunnerAutomation2* r2,
                IRunnerAutomation3* r3) noexcept
      : watch_(std::move(watch)), r1_(r1), r2_(r2), r3_(r3) {}

  // The generations the runner has, and no other interface: only the module calls it.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!RunnerViewAnswers(iid, static_cast<bool>(r2_), static_cast<bool>(r3_))) return E_NOINTERFACE;
    *out = static_cast<IRunnerAutomation3*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return refs_.AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return refs_.Release(this); }

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    return Watched(L"GetTypeInfoCount", [&] { return r1_->GetTypeInfoCount(count); });
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {
    return Watched(L"GetTypeInfo", [&] { return r1_->GetTypeInfo(index, lcid, info); });
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
    return Watched(L"GetIDsOfNames", [&] { return r1_->GetIDsOfNames(iid, names, count, lcid, ids); });
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* excepInfo, UINT* argErr) override {
    return Watched(L"Invoke", [&] { return r1_->Invoke(id, iid, lcid, flags, params, result, excepInfo, argErr); });
  }

  HRESULT STDMETHODCALLTYPE OpenTest(BSTR path, BSTR mode, long a0, long a1, long* rc) override {
    return Watched(L"OpenTest", [&] { return r1_->OpenTest(path, mode, a0, a1, rc); });
  }
  HRESULT STDMETHODCALLTYPE OpenArcheonTestById(long id, BSTR a0, BSTR mode, long a1, long a2, long* rc) override {
    return Watched(L"OpenArcheonTestById", [&] { return r1_->OpenArcheonTestById(id, a0, mode, a1, a2, rc); });
  }
  HRESULT STDMETHODCALLTYPE SetRunnerOption(BSTR name, BSTR value, long a0, long* rc) override {
    return Watched(L"SetRunnerOption", [&] { return r1_->SetRunnerOption(name, value, a0, rc); });
  }
  HRESULT STDMETHODCALLTYPE SetArcheonRun(BSTR runName, BSTR testSet, long runMode, long a0, long a1,
                                          long* rc) override {
    return Watched(L"SetArcheonRun", [&] { return r1_->SetArcheonRun(runName, testSet, runMode, a0, a1, rc); });
  }
  HRESULT STDMETHODCALLTYPE SetResultsLocation(BSTR path, long runMode, long a0, long a1, long* rc) override {
    return Watched(L"SetResultsLocation", [&] { return r1_->SetResultsLocation(path, runMode, a0, a1, rc); });
  }
  HRESULT STDMETHODCALLTYPE GetLastErrorText(BSTR* text, long a0, long* rc) override {
    return Watched(L"GetLastErrorText", [&] { return r1_->GetLastErrorText(text, a0, rc); });
  }
  HRESULT STDMETHODCALLTYPE GetRunnerOption(BSTR name, BSTR* value, long a0, long* rc) override {
    return Watched(L"GetRunnerOption", [&] { return r1_->GetRunnerOption(name, value, a0, rc); });
  }
  HRESULT STDMETHODCALLTYPE GetRunResult(long* failed, long a0, long* rc) override {
    return Watched(L"GetRunResult", [&] { return r1_->GetRunResult(failed, a0, rc); });
  }
  HRESULT STDMETHODCALLTYPE GetLoadedAddins(BSTR* list, long a0, long* rc) override {
    return Watched(L"GetLoadedAddins", [&] { return r1_->GetLoadedAddins(list, a0, rc); });
  }
  HRESULT STDMETHODCALLTYPE ShowRunReport(long testId, long runId, BSTR testPath, BSTR resultsPath, BSTR a0, BSTR a1,
                                          long a2, long* rc) override {
    return Watched(L"ShowRunReport",
                   [&] { return r1_->ShowRunReport(testId, runId, testPath, resultsPath, a0, a1, a2, rc); });
  }
  HRESULT STDMETHODCALLTYPE LoadModule(BSTR path, long a0, long* rc) override {
    return Watched(L"LoadModule", [&] { return r1_->LoadModule(path, a0, rc); });
  }
  HRESULT STDMETHODCALLTYPE CallModuleFunction(BSTR name, VARIANT* args, BSTR* value, long a0, long* rc) override {
    return Watched(L"CallModuleFunction", [&] { return r1_->CallModuleFunction(name, args, value, a0, rc); });
  }
  HRESULT STDMETHODCALLTYPE IsStarting(long a0, long* flag) override {
    return Watched(L"IsStarting", [&] { return r1_->IsStarting(a0, flag); });
  }
  HRESULT STDMETHODCALLTYPE SetCallTimeout(long milliseconds, long* rc) override {
    return Watched(L"SetCallTimeout", [&] { return r1_->SetCallTimeout(milliseconds, rc); });
  }
  HRESULT STDMETHODCALLTYPE ReleaseRunner(long* stillHeld) override {
    return Watched(L"ReleaseRunner", [&] { return r1_->ReleaseRunner(stillHeld); });
  }
  HRESULT STDMETHODCALLTYPE GetRunnerStatus(long kind, long a0, BSTR* text) override {
    return Watched(L"GetRunnerStatus", [&] { return r1_->GetRunnerStatus(kind, a0, text); });
  }
  HRESULT STDMETHODCALLTYPE GetRunnerWindow(long a0, long* window) override;
  HRESULT STDMETHODCALLTYPE AbortRun(long a0, long* rc) override {
    return Watched(L"AbortRun", [&] { return r1_->AbortRun(a0, rc); });
  }
  HRESULT STDMETHODCALLTYPE CloseRunner(long a0, long a1, long* rc) override {
    return Watched(L"CloseRunner", [&] { return r1_->CloseRunner(a0, a1, rc); });
  }
  HRESULT STDMETHODCALLTYPE ConnectArcheon(BSTR server, BSTR database, BSTR user, BSTR password, BSTR a0, long a1,
                                           long* rc) override {
    return Watched(L"ConnectArcheon", [&] { return r1_->ConnectArcheon(server, database, user, password, a0, a1, rc); });
  }
  HRESULT STDMETHODCALLTYPE LaunchRunner(BSTR commandLine) override {
    return Watched(L"LaunchRunner", [&] { return r1_->LaunchRunner(commandLine); });
  }
  HRESULT STDMETHODCALLTYPE RunOpenTest(VARIANT* parameters, long a0, long* rc) override {
    return Watched(L"RunOpenTest", [&] { return r1_->RunOpenTest(parameters, a0, rc); });
  }
  HRESULT STDMETHODCALLTYPE GetTestParams(BSTR path, long a0, BSTR* names) override {
    return Watched(L"GetTestParams", [&] { return r1_->GetTestParams(path, a0, names); });
  }
  HRESULT STDMETHODCALLTYPE GetFunctionParams(BSTR function, long a0, BSTR* names) override {
    return Watched(L"GetFunctionParams", [&] { return r1_->GetFunctionParams(function, a0, names); });
  }
  HRESULT STDMETHODCALLTYPE GetHomeFolder(long a0, BSTR* folder) override {
    return Watched(L"GetHomeFolder", [&] { return r1_->GetHomeFolder(a0, folder); });
  }
  HRESULT STDMETHODCALLTYPE RunOpenTestEx(long flags, long a0, long count, BSTR text, long a1, long* rc) override {
    return Watched(L"RunOpenTestEx", [&] { return r2_->RunOpenTestEx(flags, a0, count, text, a1, rc); });
  }
  HRESULT STDMETHODCALLTYPE GetTestAddins(BSTR path, BSTR* list, long a0, long* rc) override {
    return Watched(L"GetTestAddins", [&] { return r2_->GetTestAddins(path, list, a0, rc); });
  }
  HRESULT STDMETHODCALLTYPE OpenArcheonTest(BSTR path, BSTR mode, long a0, long a1, long* rc) override {
    return Watched(L"OpenArcheonTest", [&] { return r2_->OpenArcheonTest(path, mode, a0, a1, rc); });
  }
  HRESULT STDMETHODCALLTYPE SetArcheonRunEx(BSTR runName, BSTR testSet, long flag, long runMode, long a0, long a1,
                                            long* rc) override {
    return Watched(L"SetArcheonRunEx",
                   [&] { return r2_->SetArcheonRunEx(runName, testSet, flag, runMode, a0, a1, rc); });
  }
  HRESULT STDMETHODCALLTYPE LoadModuleEx(BSTR path, long flag, long a0, long* rc) override {
    return Watched(L"LoadModuleEx", [&] { return r2_->LoadModuleEx(path, flag, a0, rc); });
  }
  HRESULT STDMETHODCALLTYPE SetLastReportPath(BSTR path, long a0, long* rc) override {
    return Watched(L"SetLastReportPath", [&] { return r3_->SetLastReportPath(path, a0, rc); });
  }

 private:
  // The watch is held for the call: a host that lets the runner go from inside the call (its
  // handlers run while COM waits) takes this view, and not the watch, from under it.
  // The one place that knows both the call's outcome and what the watch did at its bound. A
  // call that came back with an answer (any HRESULT but a gone one) after a process was ended
  // for it was answered either before the ending, while a handler of the host held the call
  // past its bound, or by a runner that was not the process ended. The runner's next answer
  // tells which (CRunnerWatch::InDoubt); until then the runner counts as not ended.
  template <class Call>
  HRESULT Watched(const wchar_t* name, Call&& call) {
    const std::shared_ptr<CRunnerWatch> watch(watch_);
    CWatchedCall watched(*watch, name);
    const HRESULT hr = call();
    const DWORD ended = watched.Back();
    const bool gone = RunnerIsGone(hr);
    if (ended != 0) {
      if (!gone) watch->InDoubt(ended, name);
    } else {
      watch->Answered(gone, name);
    }
    return hr;
  }

  TRACED_RESERVED(07)
  TRACED_RESERVED(10)
  TRACED_RESERVED(11) TRACED_RESERVED(12) TRACED_RESERVED(13) TRACED_RESERVED(17) TRACED_RESERVED(18)
  TRACED_RESERVED(19) TRACED_RESERVED(20) TRACED_RESERVED(26) TRACED_RESERVED(32) TRACED_RESERVED(35)
  TRACED_RESERVED(37) TRACED_RESERVED(39) TRACED_RESERVED(40) TRACED_RESERVED(41) TRACED_RESERVED(42)
  TRACED_RESERVED(44) TRACED_RESERVED(45) TRACED_RESERVED(46) TRACED_RESERVED(47) TRACED_RESERVED(48)
  TRACED_RESERVED(51) TRACED_RESERVED(55) TRACED_RESERVED(57) TRACED_RESERVED(58) TRACED_RESERVED(59)
  TRACED_RESERVED(61) TRACED_RESERVED(62) TRACED_RESERVED(63) TRACED_RESERVED(64) TRACED_RESERVED(65)
  TRACED_RESERVED(66) TRACED_RESERVED(67) TRACED_RESERVED(70) TRACED_RESERVED(71)

  TracedRefCount refs_;
  const std::shared_ptr<CRunnerWatch> watch_;
  ComPtr<IRunnerAutomation> r1_;
  ComPtr<IRunnerAutomation2> r2_;
  ComPtr<IRunnerAutomation3> r3_;
};

HRESULT STDMETHODCALLTYPE WatchedRunner::GetRunnerWindow(long a0, long* window) {
  const std::shared_ptr<CRunnerWatch> watch(watch_);
  const HRESULT hr = Watched(L"GetRunnerWindow", [&] { return r1_->GetRunnerWindow(a0, window); });
  // Where the watch finds the runner's process, should a later call not return.
  if (SUCCEEDED(hr) && window) watch->NoteWindow(reinterpret_cast<HWND>(static_cast<LONG_PTR>(*window)));
  return hr;
}

// A runner object in this process is no proxy: only a proxy manager answers IClientSecurity,
// and it answers it itself, without a call to the object's server.
bool IsInProcess(IUnknown* object) noexcept {
  ComPtr<IClientSecurity> security;
  return FAILED(object->QueryInterface(IID_IClientSecurity, security.receive_void())) || !security;
}

// A runner on another machine, where COM can say so (a proxy's options): no process of this
// machine is its. Asked of the proxy manager, without a call to the server.
bool IsOnAnotherMachine(IUnknown* object) noexcept {
  ComPtr<IRpcOptions> options;
  ULONG_PTR locality = 0;
  return SUCCEEDED(object->QueryInterface(IID_IRpcOptions, options.receive_void())) && options &&
         SUCCEEDED(options->Query(object, COMBND_SERVER_LOCALITY, &locality)) && locality == SERVER_LOCALITY_REMOTE;
}

}  // namespace

std::shared_ptr<CRunnerWatch> WatchRunnerViews(long callTimeoutSec, DWORD graceSec, bool trace,
                                               ComPtr<IRunnerAutomation>* runner, ComPtr<IRunnerAutomation2>* runner2,
                                               ComPtr<IRunnerAutomation3>* runner3) noexcept {
  if (!runner || !runner->get()) return nullptr;
  const bool inProcess = IsInProcess(runner->get());
  const bool remote = !inProcess && IsOnAnotherMachine(runner->get());
  std::shared_ptr<CRunnerWatch> watch;
  try {
    watch = std::make_shared<CRunnerWatch>(callTimeoutSec, graceSec, inProcess, trace, remote);
  } catch (...) {
    return nullptr;
  }
  // The calls of a runner in this process or on another machine have no bound: it keeps its
  // own views.
  if (inProcess || remote) return watch;
  IRunnerAutomation2* real2 = runner2 ? runner2->get() : nullptr;
  IRunnerAutomation3* real3 = runner3 ? runner3->get() : nullptr;
  auto* watched = new (std::nothrow) WatchedRunner(watch, runner->get(), real2, real3);
  if (!watched) return nullptr;
  ComPtr<IRunnerAutomation3> view(watched);
  *runner = ComPtr<IRunnerAutomation>(view.get());
  if (real2) *runner2 = ComPtr<IRunnerAutomation2>(view.get());
  if (real3) *runner3 = view;
  return watch;
}

long FixedCallTimeoutSec() noexcept {
  const long forTests = g_fixedCallTimeoutForTests.load();
  return forTests > 0 ? forTests : kDefaultCallTimeoutSec;
}

void SetFixedCallTimeoutForTests(long seconds) noexcept { g_fixedCallTimeoutForTests = seconds; }

}  // namespace pontis
