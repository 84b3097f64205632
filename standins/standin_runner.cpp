#include "standins/standin_runner.h"

#include <stdexcept>

#include "frame/com/hresult.h"

namespace pontis::standins {

namespace {

std::vector<std::string> RunnerOperations() {
  return {"OpenTest",         "OpenArcheonTestById", "SetRunnerOption",   "SetArcheonRun",
          "SetResultsLocation", "GetLastErrorText",  "GetRunnerOption",   "GetRunResult",
          "GetLoadedAddins",  "ShowRunReport",       "LoadModule",        "CallModuleFunction",
          "IsStarting",       "SetCallTimeout",      "ReleaseRunner",     "GetRunnerStatus",
          "GetRunnerWindow",  "AbortRun",            "CloseRunner",       "ConnectArcheon",
          "LaunchRunner",     "RunOpenTest",         "GetTestParams",     "GetFunctionParams",
          "GetHomeFolder",    "RunOpenTestEx",       "GetTestAddins",     "OpenArcheonTest",
          "SetArcheonRunEx",  "LoadModuleEx",        "SetLastReportPath"};
}

void CheckGeneration(int generation) {
  if (generation < 1 || generation > 3) throw std::invalid_argument("runner generation 1 to 3");
}

}  // namespace

StandinRunner::StandinRunner(int generation)
    : StandinObject(RunnerOperations()), generation_(generation) {}

ComPtr<StandinRunner> StandinRunner::Create(int generation) {
  CheckGeneration(generation);
  ComPtr<StandinRunner> runner;
  runner.reset(new StandinRunner(generation));
  return runner;
}

void StandinRunner::set_generation(int generation) {
  CheckGeneration(generation);
  generation_ = generation;
}

HRESULT StandinRunner::QueryInterface(REFIID iid, void** object) {
  RETURN_IF_NULL_OUT(object);
  *object = nullptr;
  const bool admitted = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
                        IsEqualIID(iid, IID_IRunnerAutomation) ||
                        (generation_ >= 2 && IsEqualIID(iid, IID_IRunnerAutomation2)) ||
                        (generation_ >= 3 && IsEqualIID(iid, IID_IRunnerAutomation3));
  if (!admitted) return E_NOINTERFACE;
  *object = static_cast<IRunnerAutomation3*>(this);
  AddRef();
  return S_OK;
}

HRESULT StandinRunner::GetTypeInfoCount(UINT* count) {
  RETURN_IF_NULL_OUT(count);
  *count = 0;
  return S_OK;
}

HRESULT StandinRunner::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}

HRESULT StandinRunner::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }

HRESULT StandinRunner::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                              UINT*) {
  return E_NOTIMPL;
}

HRESULT StandinRunner::OpenTest(BSTR path, BSTR mode, long a, long b, long* rc) {
  return ComBoundary([&] {
    return WithRc(Answer("OpenTest", {BstrText(path), BstrText(mode), Num(a), Num(b)}), rc);
  });
}

HRESULT StandinRunner::OpenArcheonTestById(long id, BSTR text, BSTR mode, long a, long b,
                                           long* rc) {
  return ComBoundary([&] {
    return WithRc(
        Answer("OpenArcheonTestById", {Num(id), BstrText(text), BstrText(mode), Num(a), Num(b)}),
        rc);
  });
}

HRESULT StandinRunner::SetRunnerOption(BSTR name, BSTR value, long a, long* rc) {
  return ComBoundary([&] {
    const OpResult r = Answer("SetRunnerOption", {BstrText(name), BstrText(value), Num(a)});
    const HRESULT hr = WithRc(r, rc);
    if (hr == S_OK && r.rc == 0) state_.options[BstrText(name)] = BstrText(value);
    return hr;
  });
}

HRESULT StandinRunner::SetArcheonRun(BSTR runName, BSTR testSet, long runMode, long a, long b,
                                     long* rc) {
  return ComBoundary([&] {
    return WithRc(Answer("SetArcheonRun", {BstrText(runName), BstrText(testSet), Num(runMode),
                                           Num(a), Num(b)}),
                  rc);
  });
}

HRESULT StandinRunner::SetResultsLocation(BSTR path, long runMode, long a, long b, long* rc) {
  return ComBoundary([&] {
    return WithRc(
        Answer("SetResultsLocation", {BstrText(path), Num(runMode), Num(a), Num(b)}), rc);
  });
}

HRESULT StandinRunner::GetLastErrorText(BSTR* text, long a, long* rc) {
  return ComBoundary([&] {
    const OpResult r = Answer("GetLastErrorText", {Num(a)});
    return WithText(r, state_.last_error_text, text, rc);
  });
}

HRESULT StandinRunner::GetRunnerOption(BSTR name, BSTR* value, long a, long* rc) {
  return ComBoundary([&] {
    const OpResult r = Answer("GetRunnerOption", {BstrText(name), Num(a)});
    auto it = state_.options.find(BstrText(name));
    return WithText(r, it == state_.options.end() ? std::wstring() : it->second, value, rc);
  });
}

HRESULT StandinRunner::GetRunResult(long* failed, long a, long* rc) {
  return ComBoundary([&] {
    const OpResult r = Answer("GetRunResult", {Num(a)});
    return WithLong(r, state_.run_failed, failed, rc);
  });
}

HRESULT StandinRunner::GetLoadedAddins(BSTR* list, long a, long* rc) {
  return ComBoundary([&] {
    const OpResult r = Answer("GetLoadedAddins", {Num(a)});
    return WithText(r, state_.loaded_addins, list, rc);
  });
}

HRESULT StandinRunner::ShowRunReport(long testId, long runId, BSTR testPath, BSTR resultsPath,
                                     BSTR s1, BSTR s2, long a, long* rc) {
  return ComBoundary([&] {
    return WithRc(Answer("ShowRunReport", {Num(testId), Num(runId), BstrText(testPath),
                                           BstrText(resultsPath), BstrText(s1), BstrText(s2),
                                           Num(a)}),
                  rc);
  });
}

HRESULT StandinRunner::LoadModule(BSTR path, long a, long* rc) {
  return ComBoundary([&] { return WithRc(Answer("LoadModule", {BstrText(path), Num(a)}), rc); });
}

HRESULT StandinRunner::CallModuleFunction(BSTR name, VARIANT* args, BSTR* value, long a,
                                          long* rc) {
  return ComBoundary([&] {
    const OpResult r =
        Answer("CallModuleFunction", {BstrText(name), RenderVariant(args), Num(a)});
    return WithText(r, state_.function_value, value, rc);
  });
}

HRESULT StandinRunner::IsStarting(long a, long* flag) {
  return ComBoundary([&] {
    const OpResult r = Answer("IsStarting", {Num(a)});
    return WithLong(r, state_.starting, flag);
  });
}

HRESULT StandinRunner::SetCallTimeout(long milliseconds, long* rc) {
  return ComBoundary([&] { return WithRc(Answer("SetCallTimeout", {Num(milliseconds)}), rc); });
}

HRESULT StandinRunner::ReleaseRunner(long* stillHeld) {
  return ComBoundary([&] {
    const OpResult r = Answer("ReleaseRunner", {});
    return WithLong(r, state_.still_held, stillHeld);
  });
}

HRESULT StandinRunner::GetRunnerStatus(long kind, long a, BSTR* text) {
  return ComBoundary([&] {
    const OpResult r = Answer("GetRunnerStatus", {Num(kind), Num(a)});
    auto it = state_.status.find(kind);
    return WithText(r, it == state_.status.end() ? std::wstring() : it->second, text);
  });
}

HRESULT StandinRunner::GetRunnerWindow(long a, long* window) {
  return ComBoundary([&] {
    const OpResult r = Answer("GetRunnerWindow", {Num(a)});
    return WithLong(r, state_.window, window);
  });
}

HRESULT StandinRunner::AbortRun(long a, long* rc) {
  return ComBoundary([&] { return WithRc(Answer("AbortRun", {Num(a)}), rc); });
}

HRESULT StandinRunner::CloseRunner(long a, long b, long* rc) {
  return ComBoundary([&] { return WithRc(Answer("CloseRunner", {Num(a), Num(b)}), rc); });
}

HRESULT StandinRunner::ConnectArcheon(BSTR server, BSTR database, BSTR user, BSTR password,
                                      BSTR s, long a, long* rc) {
  return ComBoundary([&] {
    return WithRc(Answer("ConnectArcheon", {BstrText(server), BstrText(database),
                                            BstrText(user), BstrText(password), BstrText(s),
                                            Num(a)}),
                  rc);
  });
}

HRESULT StandinRunner::LaunchRunner(BSTR commandLine) {
  return ComBoundary([&] { return Answer("LaunchRunner", {BstrText(commandLine)}).hr; });
}

HRESULT StandinRunner::RunOpenTest(VARIANT* parameters, long a, long* rc) {
  return ComBoundary(
      [&] { return WithRc(Answer("RunOpenTest", {RenderVariant(parameters), Num(a)}), rc); });
}

HRESULT StandinRunner::GetTestParams(BSTR path, long a, BSTR* names) {
  return ComBoundary([&] {
    const OpResult r = Answer("GetTestParams", {BstrText(path), Num(a)});
    return WithText(r, state_.test_params, names);
  });
}

HRESULT StandinRunner::GetFunctionParams(BSTR function, long a, BSTR* names) {
  return ComBoundary([&] {
    const OpResult r = Answer("GetFunctionParams", {BstrText(function), Num(a)});
    return WithText(r, state_.function_params, names);
  });
}

HRESULT StandinRunner::GetHomeFolder(long a, BSTR* folder) {
  return ComBoundary([&] {
    const OpResult r = Answer("GetHomeFolder", {Num(a)});
    return WithText(r, state_.home_folder, folder);
  });
}

HRESULT StandinRunner::RunOpenTestEx(long flags, long a, long count, BSTR text, long b,
                                     long* rc) {
  return ComBoundary([&] {
    return WithRc(
        Answer("RunOpenTestEx", {Num(flags), Num(a), Num(count), BstrText(text), Num(b)}), rc);
  });
}

HRESULT StandinRunner::GetTestAddins(BSTR path, BSTR* list, long a, long* rc) {
  return ComBoundary([&] {
    const OpResult r = Answer("GetTestAddins", {BstrText(path), Num(a)});
    return WithText(r, state_.test_addins, list, rc);
  });
}

HRESULT StandinRunner::OpenArcheonTest(BSTR path, BSTR mode, long a, long b, long* rc) {
  return ComBoundary([&] {
    return WithRc(Answer("OpenArcheonTest", {BstrText(path), BstrText(mode), Num(a), Num(b)}),
                  rc);
  });
}

HRESULT StandinRunner::SetArcheonRunEx(BSTR runName, BSTR testSet, long flag, long runMode,
                                       long a, long b, long* rc) {
  return ComBoundary([&] {
    return WithRc(Answer("SetArcheonRunEx", {BstrText(runName), BstrText(testSet), Num(flag),
                                             Num(runMode), Num(a), Num(b)}),
                  rc);
  });
}

HRESULT StandinRunner::LoadModuleEx(BSTR path, long flag, long a, long* rc) {
  return ComBoundary([&] {
    return WithRc(Answer("LoadModuleEx", {BstrText(path), Num(flag), Num(a)}), rc);
  });
}

HRESULT StandinRunner::SetLastReportPath(BSTR path, long a, long* rc) {
  return ComBoundary(
      [&] { return WithRc(Answer("SetLastReportPath", {BstrText(path), Num(a)}), rc); });
}

}  // namespace pontis::standins
