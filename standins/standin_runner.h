#pragma once
// A runner automation object for tests, driven through its vtable like the real one. It has
// every slot of all three generations; its generation decides which interfaces it admits to
// in QueryInterface. Each named operation records its call (in-arguments as texts, see
// call_log.h), runs its hook, and answers from its configured result and from state().
//
//   auto runner = StandinRunner::Create(2);
//   runner->state().status[1] = L"BUSY";
//   runner->SetResult("OpenTest", S_OK, -10450);
//   ... engine works ...
//   EXPECT_EQ(1u, runner->log().Count("OpenTest"));

#include <map>
#include <string>

#include "engine/contracts/runner.h"
#include "frame/com/owners.h"
#include "standins/standin_object.h"

namespace pontis::standins {

// What the runner answers on success.
struct RunnerState {
  // GetRunnerStatus by kind; a kind not in the map answers an empty text.
  std::map<long, std::wstring> status{{1, L"READY"}, {3, L"END_OF_TEST"}};
  long starting = 0;          // IsStarting
  long still_held = 0;        // ReleaseRunner
  std::wstring loaded_addins;  // GetLoadedAddins
  std::wstring test_addins;    // GetTestAddins, whatever the path
  // GetRunnerOption values; an option not in the map answers an empty text. A successful
  // SetRunnerOption (S_OK, rc 0) stores its value here.
  std::map<std::wstring, std::wstring> options;
  std::wstring last_error_text;  // GetLastErrorText
  long run_failed = 0;           // GetRunResult
  std::wstring test_params;      // GetTestParams, whatever the path
  std::wstring function_params;  // GetFunctionParams, whatever the function
  std::wstring home_folder;      // GetHomeFolder
  std::wstring function_value;   // CallModuleFunction's out value
  long window = 0;               // GetRunnerWindow
};

class StandinRunner final : public IRunnerAutomation3, public StandinObject {
 public:
  // A new stand-in of generation 1, 2 or 3 (others throw std::invalid_argument), owned by
  // the returned pointer.
  static ComPtr<StandinRunner> Create(int generation = 3);

  int generation() const noexcept { return generation_; }
  void set_generation(int generation);
  RunnerState& state() noexcept { return state_; }
  const RunnerState& state() const noexcept { return state_; }

  // IUnknown: IRunnerAutomation3 only for generation 3, IRunnerAutomation2 from generation
  // 2; IRunnerAutomation, IDispatch and IUnknown always.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  PONTIS_STANDIN_REFCOUNT

  // IDispatch: the stand-in is driven through its vtable only.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*,
                                   EXCEPINFO*, UINT*) override;

  // Generation 1.
  PONTIS_STANDIN_RESERVED(07)
  HRESULT STDMETHODCALLTYPE OpenTest(BSTR path, BSTR mode, long a, long b, long* rc) override;
  HRESULT STDMETHODCALLTYPE OpenArcheonTestById(long id, BSTR text, BSTR mode, long a, long b, long* rc) override;
  PONTIS_STANDIN_RESERVED(10)
  PONTIS_STANDIN_RESERVED(11)
  PONTIS_STANDIN_RESERVED(12)
  PONTIS_STANDIN_RESERVED(13)
  HRESULT STDMETHODCALLTYPE SetRunnerOption(BSTR name, BSTR value, long a, long* rc) override;
  HRESULT STDMETHODCALLTYPE SetArcheonRun(BSTR runName, BSTR testSet, long runMode, long a, long b, long* rc) override;
  HRESULT STDMETHODCALLTYPE SetResultsLocation(BSTR path, long runMode, long a, long b, long* rc) override;
  PONTIS_STANDIN_RESERVED(17)
  PONTIS_STANDIN_RESERVED(18)
  PONTIS_STANDIN_RESERVED(19)
  PONTIS_STANDIN_RESERVED(20)
  HRESULT STDMETHODCALLTYPE GetLastErrorText(BSTR* text, long a, long* rc) override;
  HRESULT STDMETHODCALLTYPE GetRunnerOption(BSTR name, BSTR* value, long a, long* rc) override;
  HRESULT STDMETHODCALLTYPE GetRunResult(long* failed, long a, long* rc) override;
  HRESULT STDMETHODCALLTYPE GetLoadedAddins(BSTR* list, long a, long* rc) override;
  HRESULT STDMETHODCALLTYPE ShowRunReport(long testId, long runId, BSTR testPath, BSTR resultsPath, BSTR s1, BSTR s2, long a, long* rc) override;
  PONTIS_STANDIN_RESERVED(26)
  HRESULT STDMETHODCALLTYPE LoadModule(BSTR path, long a, long* rc) override;
  HRESULT STDMETHODCALLTYPE CallModuleFunction(BSTR name, VARIANT* args, BSTR* value, long a, long* rc) override;
  HRESULT STDMETHODCALLTYPE IsStarting(long a, long* flag) override;
  HRESULT STDMETHODCALLTYPE SetCallTimeout(long milliseconds, long* rc) override;
  HRESULT STDMETHODCALLTYPE ReleaseRunner(long* stillHeld) override;
  PONTIS_STANDIN_RESERVED(32)
  HRESULT STDMETHODCALLTYPE GetRunnerStatus(long kind, long a, BSTR* text) override;
  HRESULT STDMETHODCALLTYPE GetRunnerWindow(long a, long* window) override;
  PONTIS_STANDIN_RESERVED(35)
  HRESULT STDMETHODCALLTYPE AbortRun(long a, long* rc) override;
  PONTIS_STANDIN_RESERVED(37)
  HRESULT STDMETHODCALLTYPE CloseRunner(long a, long b, long* rc) override;
  PONTIS_STANDIN_RESERVED(39)
  PONTIS_STANDIN_RESERVED(40)
  PONTIS_STANDIN_RESERVED(41)
  PONTIS_STANDIN_RESERVED(42)
  HRESULT STDMETHODCALLTYPE ConnectArcheon(BSTR server, BSTR database, BSTR user, BSTR password, BSTR s, long a, long* rc) override;
  PONTIS_STANDIN_RESERVED(44)
  PONTIS_STANDIN_RESERVED(45)
  PONTIS_STANDIN_RESERVED(46)
  PONTIS_STANDIN_RESERVED(47)
  PONTIS_STANDIN_RESERVED(48)
  HRESULT STDMETHODCALLTYPE LaunchRunner(BSTR commandLine) override;
  HRESULT STDMETHODCALLTYPE RunOpenTest(VARIANT* parameters, long a, long* rc) override;
  PONTIS_STANDIN_RESERVED(51)
  HRESULT STDMETHODCALLTYPE GetTestParams(BSTR path, long a, BSTR* names) override;
  HRESULT STDMETHODCALLTYPE GetFunctionParams(BSTR function, long a, BSTR* names) override;
  HRESULT STDMETHODCALLTYPE GetHomeFolder(long a, BSTR* folder) override;

  // Generation 2.
  PONTIS_STANDIN_RESERVED(55)
  HRESULT STDMETHODCALLTYPE RunOpenTestEx(long flags, long a, long count, BSTR text, long b, long* rc) override;
  PONTIS_STANDIN_RESERVED(57)
  PONTIS_STANDIN_RESERVED(58)
  PONTIS_STANDIN_RESERVED(59)
  HRESULT STDMETHODCALLTYPE GetTestAddins(BSTR path, BSTR* list, long a, long* rc) override;
  PONTIS_STANDIN_RESERVED(61)
  PONTIS_STANDIN_RESERVED(62)
  PONTIS_STANDIN_RESERVED(63)
  PONTIS_STANDIN_RESERVED(64)
  PONTIS_STANDIN_RESERVED(65)
  PONTIS_STANDIN_RESERVED(66)
  PONTIS_STANDIN_RESERVED(67)
  HRESULT STDMETHODCALLTYPE OpenArcheonTest(BSTR path, BSTR mode, long a, long b, long* rc) override;
  HRESULT STDMETHODCALLTYPE SetArcheonRunEx(BSTR runName, BSTR testSet, long flag, long runMode, long a, long b, long* rc) override;
  PONTIS_STANDIN_RESERVED(70)
  PONTIS_STANDIN_RESERVED(71)
  HRESULT STDMETHODCALLTYPE LoadModuleEx(BSTR path, long flag, long a, long* rc) override;

  // Generation 3.
  HRESULT STDMETHODCALLTYPE SetLastReportPath(BSTR path, long a, long* rc) override;

 private:
  explicit StandinRunner(int generation);

  int generation_ = 3;
  RunnerState state_;
};

}  // namespace pontis::standins
