#include "engine/trace/traced_runner.h"

#include <atomic>
#include <new>

#include "engine/trace/traced_object.h"
#include "support/trace.h"

namespace pontis {
namespace {

// Derives from the newest generation alone. The older generations are its bases, so one object
// pointer serves for all of them. A method added to the contract needs an override here that
// forwards through the pointer of the generation that declares it.
class TracedRunner final : public IRunnerAutomation3 {
 public:
  // r1 must not be null, because the first-generation and IDispatch methods use it unchecked. A
  // null r2 or r3 records that the runner lacks that generation, and QueryInterface then refuses
  // it.
  TracedRunner(IRunnerAutomation* r1, IRunnerAutomation2* r2, IRunnerAutomation3* r3) noexcept
      : r1_(r1), r2_(r2), r3_(r3) {}

  // The generations the runner has, and no other interface: only the module calls it.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // A null out cannot be cleared, so it is checked first. After that *out is null on every
    // failure path, as COM requires.
    if (!out) return E_POINTER;
    *out = nullptr;
    // The answer depends on what the real runner offered, not on what this class implements. With
    // r2_ set and r3_ null, a request for IRunnerAutomation2 succeeds and one for
    // IRunnerAutomation3 gets E_NOINTERFACE, so the caller is not led to a method that would go
    // through a null pointer.
    if (!RunnerViewAnswers(iid, static_cast<bool>(r2_), static_cast<bool>(r3_))) return E_NOINTERFACE;
    *out = static_cast<IRunnerAutomation3*>(this);
    // The pointer handed out carries its own reference, which the caller must release.
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return refs_.AddRef(); }
  // May delete this object, so nothing may touch a member after the call. The returned count is a
  // local copy taken before the deletion.
  ULONG STDMETHODCALLTYPE Release() override { return refs_.Release(this); }

  // The IDispatch methods pass straight to the real runner and write no trace line.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override { return r1_->GetTypeInfoCount(count); }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {
    return r1_->GetTypeInfo(index, lcid, info);
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
    return r1_->GetIDsOfNames(iid, names, count, lcid, ids);
  }
  // A late-bound call is dispatched by the real runner on itself, so it does not come back through
  // the overrides below and its operation is not traced by name.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* excepInfo, UINT* argErr) override {
    return r1_->Invoke(id, iid, lcid, flags, params, result, excepInfo, argErr);
  }

  HRESULT STDMETHODCALLTYPE OpenTest(BSTR path, BSTR mode, long a0, long a1, long* rc) override;
  HRESULT STDMETHODCALLTYPE OpenArcheonTestById(long id, BSTR a0, BSTR mode, long a1, long a2, long* rc) override;
  HRESULT STDMETHODCALLTYPE SetRunnerOption(BSTR name, BSTR value, long a0, long* rc) override;
  HRESULT STDMETHODCALLTYPE SetArcheonRun(BSTR runName, BSTR testSet, long runMode, long a0, long a1,
                                          long* rc) override;
  HRESULT STDMETHODCALLTYPE SetResultsLocation(BSTR path, long runMode, long a0, long a1, long* rc) override;
  HRESULT STDMETHODCALLTYPE GetLastErrorText(BSTR* text, long a0, long* rc) override;
  HRESULT STDMETHODCALLTYPE GetRunnerOption(BSTR name, BSTR* value, long a0, long* rc) override;
  HRESULT STDMETHODCALLTYPE GetRunResult(long* failed, long a0, long* rc) override;
  HRESULT STDMETHODCALLTYPE GetLoadedAddins(BSTR* list, long a0, long* rc) override;
  HRESULT STDMETHODCALLTYPE ShowRunReport(long testId, long runId, BSTR testPath, BSTR resultsPath, BSTR a0, BSTR a1,
                                          long a2, long* rc) override;
  HRESULT STDMETHODCALLTYPE LoadModule(BSTR path, long a0, long* rc) override;
  HRESULT STDMETHODCALLTYPE CallModuleFunction(BSTR name, VARIANT* args, BSTR* value, long a0, long* rc) override;
  HRESULT STDMETHODCALLTYPE IsStarting(long a0, long* flag) override;
  HRESULT STDMETHODCALLTYPE SetCallTimeout(long milliseconds, long* rc) override;
  HRESULT STDMETHODCALLTYPE ReleaseRunner(long* stillHeld) override;
  HRESULT STDMETHODCALLTYPE GetRunnerStatus(long kind, long a0, BSTR* text) override;
  HRESULT STDMETHODCALLTYPE GetRunnerWindow(long a0, long* window) override;
  HRESULT STDMETHODCALLTYPE AbortRun(long a0, long* rc) override;
  HRESULT STDMETHODCALLTYPE CloseRunner(long a0, long a1, long* rc) override;
  HRESULT STDMETHODCALLTYPE ConnectArcheon(BSTR server, BSTR database, BSTR user, BSTR password, BSTR a0, long a1,
                                           long* rc) override;
  HRESULT STDMETHODCALLTYPE LaunchRunner(BSTR commandLine) override;
  HRESULT STDMETHODCALLTYPE RunOpenTest(VARIANT* parameters, long a0, long* rc) override;
  HRESULT STDMETHODCALLTYPE GetTestParams(BSTR path, long a0, BSTR* names) override;
  HRESULT STDMETHODCALLTYPE GetFunctionParams(BSTR function, long a0, BSTR* names) override;
  HRESULT STDMETHODCALLTYPE GetHomeFolder(long a0, BSTR* folder) override;
  HRESULT STDMETHODCALLTYPE RunOpenTestEx(long flags, long a0, long count, BSTR text, long a1, long* rc) override;
  HRESULT STDMETHODCALLTYPE GetTestAddins(BSTR path, BSTR* list, long a0, long* rc) override;
  HRESULT STDMETHODCALLTYPE OpenArcheonTest(BSTR path, BSTR mode, long a0, long a1, long* rc) override;
  HRESULT STDMETHODCALLTYPE SetArcheonRunEx(BSTR runName, BSTR testSet, long flag, long runMode, long a0, long a1,
                                            long* rc) override;
  HRESULT STDMETHODCALLTYPE LoadModuleEx(BSTR path, long flag, long a0, long* rc) override;
  HRESULT STDMETHODCALLTYPE SetLastReportPath(BSTR path, long a0, long* rc) override;

 private:
  // Private here, yet still reachable through an interface pointer because they are virtual
  // overrides. They answer E_NOTIMPL without reaching the runner and without a trace line. Since
  // each is marked override, a slot number that the contract does not declare fails to compile.
  TRACED_RESERVED(07)
  TRACED_RESERVED(10)
  TRACED_RESERVED(11) TRACED_RESERVED(12) TRACED_RESERVED(13) TRACED_RESERVED(17) TRACED_RESERVED(18)
      TRACED_RESERVED(19) TRACED_RESERVED(20) TRACED_RESERVED(26) TRACED_RESERVED(32) TRACED_RESERVED(35)
          TRACED_RESERVED(37) TRACED_RESERVED(39) TRACED_RESERVED(40) TRACED_RESERVED(41) TRACED_RESERVED(42)
              TRACED_RESERVED(44) TRACED_RESERVED(45) TRACED_RESERVED(46) TRACED_RESERVED(47) TRACED_RESERVED(48)
                  TRACED_RESERVED(51) TRACED_RESERVED(55) TRACED_RESERVED(57) TRACED_RESERVED(58) TRACED_RESERVED(59)
                      TRACED_RESERVED(61) TRACED_RESERVED(62) TRACED_RESERVED(63) TRACED_RESERVED(64)
                          TRACED_RESERVED(65) TRACED_RESERVED(66) TRACED_RESERVED(67) TRACED_RESERVED(70)
                              TRACED_RESERVED(71)

                                  TracedRefCount refs_;
  // These stand after refs_ on purpose to keep: members are destroyed in reverse order, so the
  // runner's references are released first and the module is unlocked last. Moving refs_ below
  // them would unlock the module while the runner is still being released.
  ComPtr<IRunnerAutomation> r1_;
  ComPtr<IRunnerAutomation2> r2_;
  ComPtr<IRunnerAutomation3> r3_;
};

// The pattern the other operations follow: build the TracedCall before the forwarded call, pass
// every argument on untouched, and return what Done gives back. rc belongs to the caller and is
// filled by the runner, so it is handed to Done only after the call.
HRESULT STDMETHODCALLTYPE TracedRunner::OpenTest(BSTR path, BSTR mode, long a0, long a1, long* rc) {
  TracedCall call(L"OpenTest", [&] {
    return TraceList({TraceText(path), TraceText(mode), TraceNumber(a0), TraceNumber(a1)});
  });
  const HRESULT hr = r1_->OpenTest(path, mode, a0, a1, rc);
  return call.Done(hr, rc);
}

// Here a0 is a string while a1 and a2 are numbers, unlike OpenTest, where a0 is already a number.
// The trace helper has to match the type of each parameter, not its name.
HRESULT STDMETHODCALLTYPE TracedRunner::OpenArcheonTestById(long id, BSTR a0, BSTR mode, long a1, long a2, long* rc) {
  TracedCall call(L"OpenArcheonTestById", [&] {
    return TraceList({TraceNumber(id), TraceText(a0), TraceText(mode), TraceNumber(a1), TraceNumber(a2)});
  });
  const HRESULT hr = r1_->OpenArcheonTestById(id, a0, mode, a1, a2, rc);
  return call.Done(hr, rc);
}

HRESULT STDMETHODCALLTYPE TracedRunner::SetRunnerOption(BSTR name, BSTR value, long a0, long* rc) {
  TracedCall call(L"SetRunnerOption", [&] { return TraceList({TraceText(name), TraceText(value), TraceNumber(a0)}); });
  const HRESULT hr = r1_->SetRunnerOption(name, value, a0, rc);
  return call.Done(hr, rc);
}

HRESULT STDMETHODCALLTYPE TracedRunner::SetArcheonRun(BSTR runName, BSTR testSet, long runMode, long a0, long a1,
                                                      long* rc) {
  TracedCall call(L"SetArcheonRun", [&] {
    return TraceList({TraceText(runName), TraceText(testSet), TraceNumber(runMode), TraceNumber(a0), TraceNumber(a1)});
  });
  const HRESULT hr = r1_->SetArcheonRun(runName, testSet, runMode, a0, a1, rc);
  return call.Done(hr, rc);
}

HRESULT STDMETHODCALLTYPE TracedRunner::SetResultsLocation(BSTR path, long runMode, long a0, long a1, long* rc) {
  TracedCall call(L"SetResultsLocation", [&] {
    return TraceList({TraceText(path), TraceNumber(runMode), TraceNumber(a0), TraceNumber(a1)});
  });
  const HRESULT hr = r1_->SetResultsLocation(path, runMode, a0, a1, rc);
  return call.Done(hr, rc);
}

// Results other than rc go into a second list given to Done. That list is built from the out
// pointer after the runner has had its chance to fill it. The argument list therefore holds a0
// alone, and the text shows up as a result.
HRESULT STDMETHODCALLTYPE TracedRunner::GetLastErrorText(BSTR* text, long a0, long* rc) {
  TracedCall call(L"GetLastErrorText", [&] { return TraceList({TraceNumber(a0)}); });
  const HRESULT hr = r1_->GetLastErrorText(text, a0, rc);
  return call.Done(hr, rc, [&] { return TraceList({TraceOutText(text)}); });
}

HRESULT STDMETHODCALLTYPE TracedRunner::GetRunnerOption(BSTR name, BSTR* value, long a0, long* rc) {
  TracedCall call(L"GetRunnerOption", [&] { return TraceList({TraceText(name), TraceNumber(a0)}); });
  const HRESULT hr = r1_->GetRunnerOption(name, value, a0, rc);
  return call.Done(hr, rc, [&] { return TraceList({TraceOutText(value)}); });
}

// Two numbers come back and they take different routes: rc goes to Done as the call's return code,
// failed goes into the result list.
HRESULT STDMETHODCALLTYPE TracedRunner::GetRunResult(long* failed, long a0, long* rc) {
  TracedCall call(L"GetRunResult", [&] { return TraceList({TraceNumber(a0)}); });
  const HRESULT hr = r1_->GetRunResult(failed, a0, rc);
  return call.Done(hr, rc, [&] { return TraceList({TraceOutNumber(failed)}); });
}

HRESULT STDMETHODCALLTYPE TracedRunner::GetLoadedAddins(BSTR* list, long a0, long* rc) {
  TracedCall call(L"GetLoadedAddins", [&] { return TraceList({TraceNumber(a0)}); });
  const HRESULT hr = r1_->GetLoadedAddins(list, a0, rc);
  return call.Done(hr, rc, [&] { return TraceList({TraceOutText(list)}); });
}

HRESULT STDMETHODCALLTYPE TracedRunner::ShowRunReport(long testId, long runId, BSTR testPath, BSTR resultsPath, BSTR a0,
                                                      BSTR a1, long a2, long* rc) {
  TracedCall call(L"ShowRunReport", [&] {
    return TraceList({TraceNumber(testId), TraceNumber(runId), TraceText(testPath), TraceText(resultsPath),
                      TraceText(a0), TraceText(a1), TraceNumber(a2)});
  });
  const HRESULT hr = r1_->ShowRunReport(testId, runId, testPath, resultsPath, a0, a1, a2, rc);
  return call.Done(hr, rc);
}

HRESULT STDMETHODCALLTYPE TracedRunner::LoadModule(BSTR path, long a0, long* rc) {
  TracedCall call(L"LoadModule", [&] { return TraceList({TraceText(path), TraceNumber(a0)}); });
  const HRESULT hr = r1_->LoadModule(path, a0, rc);
  return call.Done(hr, rc);
}

// args travels both ways, so it appears among the arguments and again among the results, where
// value alone would not show what the function changed.
HRESULT STDMETHODCALLTYPE TracedRunner::CallModuleFunction(BSTR name, VARIANT* args, BSTR* value, long a0, long* rc) {
  TracedCall call(L"CallModuleFunction", [&] {
    return TraceList({TraceText(name), TraceVariant(args), TraceNumber(a0)});
  });
  const HRESULT hr = r1_->CallModuleFunction(name, args, value, a0, rc);
  // The runner writes the out arguments into the array: shown as it came back.
  return call.Done(hr, rc, [&] { return TraceList({TraceOutText(value), L"arguments " + TraceVariant(args)}); });
}

// This operation has no rc parameter. Done gets nullptr in that place, and flag is listed as a
// result instead, so that it is not taken for a return code.
HRESULT STDMETHODCALLTYPE TracedRunner::IsStarting(long a0, long* flag) {
  TracedCall call(L"IsStarting", [&] { return TraceList({TraceNumber(a0)}); });
  const HRESULT hr = r1_->IsStarting(a0, flag);
  return call.Done(hr, nullptr, [&] { return TraceList({TraceOutNumber(flag)}); });
}

HRESULT STDMETHODCALLTYPE TracedRunner::SetCallTimeout(long milliseconds, long* rc) {
  TracedCall call(L"SetCallTimeout", [&] { return TraceList({TraceNumber(milliseconds)}); });
  const HRESULT hr = r1_->SetCallTimeout(milliseconds, rc);
  return call.Done(hr, rc);
}

// An operation of the runner, not a COM Release: the view's own reference count and its stored
// pointers stay as they are, and the view must still be released in the usual way.
HRESULT STDMETHODCALLTYPE TracedRunner::ReleaseRunner(long* stillHeld) {
  TracedCall call(L"ReleaseRunner", NoArguments);
  const HRESULT hr = r1_->ReleaseRunner(stillHeld);
  return call.Done(hr, nullptr, [&] { return TraceList({TraceOutNumber(stillHeld)}); });
}

HRESULT STDMETHODCALLTYPE TracedRunner::GetRunnerStatus(long kind, long a0, BSTR* text) {
  TracedCall call(L"GetRunnerStatus", [&] { return TraceList({TraceNumber(kind), TraceNumber(a0)}); });
  const HRESULT hr = r1_->GetRunnerStatus(kind, a0, text);
  return call.Done(hr, nullptr, [&] { return TraceList({TraceOutText(text)}); });
}

HRESULT STDMETHODCALLTYPE TracedRunner::GetRunnerWindow(long a0, long* window) {
  TracedCall call(L"GetRunnerWindow", [&] { return TraceList({TraceNumber(a0)}); });
  const HRESULT hr = r1_->GetRunnerWindow(a0, window);
  return call.Done(hr, nullptr, [&] { return TraceList({TraceOutNumber(window)}); });
}

HRESULT STDMETHODCALLTYPE TracedRunner::AbortRun(long a0, long* rc) {
  TracedCall call(L"AbortRun", [&] { return TraceList({TraceNumber(a0)}); });
  const HRESULT hr = r1_->AbortRun(a0, rc);
  return call.Done(hr, rc);
}

HRESULT STDMETHODCALLTYPE TracedRunner::CloseRunner(long a0, long a1, long* rc) {
  TracedCall call(L"CloseRunner", [&] { return TraceList({TraceNumber(a0), TraceNumber(a1)}); });
  const HRESULT hr = r1_->CloseRunner(a0, a1, rc);
  return call.Done(hr, rc);
}

// TraceSecret takes no argument, so the password itself never enters the trace list, while the
// runner still receives the real one. Its entry keeps the fourth position, which leaves the list
// in step with the parameters.
HRESULT STDMETHODCALLTYPE TracedRunner::ConnectArcheon(BSTR server, BSTR database, BSTR user, BSTR password, BSTR a0,
                                                       long a1, long* rc) {
  TracedCall call(L"ConnectArcheon", [&] {
    return TraceList(
        {TraceText(server), TraceText(database), TraceText(user), TraceSecret(), TraceText(a0), TraceNumber(a1)});
  });
  const HRESULT hr = r1_->ConnectArcheon(server, database, user, password, a0, a1, rc);
  return call.Done(hr, rc);
}

// Has neither a return code nor an out value, so the HRESULT is all that Done receives.
HRESULT STDMETHODCALLTYPE TracedRunner::LaunchRunner(BSTR commandLine) {
  TracedCall call(L"LaunchRunner", [&] { return TraceList({TraceText(commandLine)}); });
  const HRESULT hr = r1_->LaunchRunner(commandLine);
  return call.Done(hr);
}

// parameters is listed as an argument only. Unlike CallModuleFunction, nothing is read back from
// it after the run.
HRESULT STDMETHODCALLTYPE TracedRunner::RunOpenTest(VARIANT* parameters, long a0, long* rc) {
  TracedCall call(L"RunOpenTest", [&] { return TraceList({TraceVariant(parameters), TraceNumber(a0)}); });
  const HRESULT hr = r1_->RunOpenTest(parameters, a0, rc);
  return call.Done(hr, rc);
}

HRESULT STDMETHODCALLTYPE TracedRunner::GetTestParams(BSTR path, long a0, BSTR* names) {
  TracedCall call(L"GetTestParams", [&] { return TraceList({TraceText(path), TraceNumber(a0)}); });
  const HRESULT hr = r1_->GetTestParams(path, a0, names);
  return call.Done(hr, nullptr, [&] { return TraceList({TraceOutText(names)}); });
}

HRESULT STDMETHODCALLTYPE TracedRunner::GetFunctionParams(BSTR function, long a0, BSTR* names) {
  TracedCall call(L"GetFunctionParams", [&] { return TraceList({TraceText(function), TraceNumber(a0)}); });
  const HRESULT hr = r1_->GetFunctionParams(function, a0, names);
  return call.Done(hr, nullptr, [&] { return TraceList({TraceOutText(names)}); });
}

HRESULT STDMETHODCALLTYPE TracedRunner::GetHomeFolder(long a0, BSTR* folder) {
  TracedCall call(L"GetHomeFolder", [&] { return TraceList({TraceNumber(a0)}); });
  const HRESULT hr = r1_->GetHomeFolder(a0, folder);
  return call.Done(hr, nullptr, [&] { return TraceList({TraceOutText(folder)}); });
}

// From here on the operations belong to the second generation and go through r2_, which is not
// checked. They may be called only on a view that was built with a second-generation pointer.
HRESULT STDMETHODCALLTYPE TracedRunner::RunOpenTestEx(long flags, long a0, long count, BSTR text, long a1, long* rc) {
  TracedCall call(L"RunOpenTestEx", [&] {
    return TraceList({TraceNumber(flags), TraceNumber(a0), TraceNumber(count), TraceText(text), TraceNumber(a1)});
  });
  const HRESULT hr = r2_->RunOpenTestEx(flags, a0, count, text, a1, rc);
  return call.Done(hr, rc);
}

HRESULT STDMETHODCALLTYPE TracedRunner::GetTestAddins(BSTR path, BSTR* list, long a0, long* rc) {
  TracedCall call(L"GetTestAddins", [&] { return TraceList({TraceText(path), TraceNumber(a0)}); });
  const HRESULT hr = r2_->GetTestAddins(path, list, a0, rc);
  return call.Done(hr, rc, [&] { return TraceList({TraceOutText(list)}); });
}

HRESULT STDMETHODCALLTYPE TracedRunner::OpenArcheonTest(BSTR path, BSTR mode, long a0, long a1, long* rc) {
  TracedCall call(L"OpenArcheonTest", [&] {
    return TraceList({TraceText(path), TraceText(mode), TraceNumber(a0), TraceNumber(a1)});
  });
  const HRESULT hr = r2_->OpenArcheonTest(path, mode, a0, a1, rc);
  return call.Done(hr, rc);
}

// flag comes before runMode here, whereas SetArcheonRun has runMode right after testSet. Both are
// long, so swapping them in the forwarded call would compile without complaint.
HRESULT STDMETHODCALLTYPE TracedRunner::SetArcheonRunEx(BSTR runName, BSTR testSet, long flag, long runMode, long a0,
                                                        long a1, long* rc) {
  TracedCall call(L"SetArcheonRunEx", [&] {
    return TraceList({TraceText(runName), TraceText(testSet), TraceNumber(flag), TraceNumber(runMode), TraceNumber(a0),
                      TraceNumber(a1)});
  });
  const HRESULT hr = r2_->SetArcheonRunEx(runName, testSet, flag, runMode, a0, a1, rc);
  return call.Done(hr, rc);
}

HRESULT STDMETHODCALLTYPE TracedRunner::LoadModuleEx(BSTR path, long flag, long a0, long* rc) {
  TracedCall call(L"LoadModuleEx", [&] { return TraceList({TraceText(path), TraceNumber(flag), TraceNumber(a0)}); });
  const HRESULT hr = r2_->LoadModuleEx(path, flag, a0, rc);
  return call.Done(hr, rc);
}

// The one operation of the third generation, forwarded through r3_, which must be set for the same
// reason as r2_ above.
HRESULT STDMETHODCALLTYPE TracedRunner::SetLastReportPath(BSTR path, long a0, long* rc) {
  TracedCall call(L"SetLastReportPath", [&] { return TraceList({TraceText(path), TraceNumber(a0)}); });
  const HRESULT hr = r3_->SetLastReportPath(path, a0, rc);
  return call.Done(hr, rc);
}

// Gives the trace a readable name for the generation asked for: IID_IRunnerAutomation2 becomes
// "IRunnerAutomation2". Any other interface id falls through to TraceIid.
std::wstring GenerationName(REFIID iid) {
  if (IsEqualIID(iid, IID_IRunnerAutomation3)) return L"IRunnerAutomation3";
  if (IsEqualIID(iid, IID_IRunnerAutomation2)) return L"IRunnerAutomation2";
  if (IsEqualIID(iid, IID_IRunnerAutomation)) return L"IRunnerAutomation";
  return TraceIid(iid);
}

}  // namespace

// COM must already be initialised on the calling thread. The object handed back is the real runner
// even when trace is true, since only the creation is traced here; tracing its operations takes a
// later call to TraceRunnerViews.
HRESULT CreateRunner(REFIID iid, void** object, bool trace) noexcept {
  if (!trace) return CoCreateInstance(CLSID_RunnerAutomation, nullptr, CLSCTX_ALL, iid, object);
  TracedCall call(L"CreateRunner", [&] { return GenerationName(iid); });
  // The creation runs while Done's argument is evaluated, after the TracedCall was built. Its
  // HRESULT, success or failure, is what the caller gets, just as on the untraced path.
  return call.Done(CoCreateInstance(CLSID_RunnerAutomation, nullptr, CLSCTX_ALL, iid, object));
}

// Call it once for a set of pointers. A second call would wrap the view in another view, and each
// operation would then be traced twice.
void TraceRunnerViews(ComPtr<IRunnerAutomation>* runner, ComPtr<IRunnerAutomation2>* runner2,
                      ComPtr<IRunnerAutomation3>* runner3) noexcept {
  // The first generation is the one the view cannot do without. When it is absent, runner2 and
  // runner3 are left untouched as well.
  if (!runner || !runner->get()) return;
  // The real pointers are read before any of the caller's pointers is replaced. A missing or empty
  // runner2 gives null, which the view takes as a generation the runner does not have.
  IRunnerAutomation2* real2 = runner2 ? runner2->get() : nullptr;
  IRunnerAutomation3* real3 = runner3 ? runner3->get() : nullptr;
  auto* traced = new (std::nothrow) TracedRunner(runner->get(), real2, real3);
  // Out of memory costs only the trace: the caller's pointers still lead to the real runner, and
  // its calls work untraced.
  if (!traced) return;
  // The new view starts with a count of zero, so this pointer holds it while the caller's pointers
  // are replaced. With the first two generations present the count goes 1, 2, 3 and drops to 2
  // when this pointer goes out of scope, one for each of the caller's pointers.
  ComPtr<IRunnerAutomation3> view(traced);
  *runner = ComPtr<IRunnerAutomation>(view.get());
  // real2 can be set only when runner2 is, so this test also covers the dereference. An empty
  // pointer stays empty, so a caller that tests it to learn what the runner supports sees the same
  // answer as without the trace.
  if (real2) *runner2 = ComPtr<IRunnerAutomation2>(view.get());
  if (real3) *runner3 = view;
}

}  // namespace pontis
