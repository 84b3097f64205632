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
//
// It also plays scenarios:
//   - status scripts: state().status_script[3] = {L"LOGICAL_RUNNING", L"END_OF_TEST"};
//   - the application: LaunchRunner starts it (IsStarting answers 1 for starting_polls
//     polls first), CloseRunner ends it; while it is not running, status kind 1 is empty;
//   - its main window (class "CRVWClass", title "CRV"), a real top-level window on a thread
//     of its own, exists while the application runs and show_window is set;
//   - sample tests: a folder holding kovrin-test.ini (see samples/README.md) is opened,
//     run and answered from that description, results file included.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/contracts/runner.h"
#include "standins/standin_object.h"
#include "support/com/owners.h"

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
  // GetFunctionParams, for a function that the module loaded last (LoadModule) does not
  // declare: a loaded file's lines "function NAME(a, out b, inout c)" answer "a\tb\tc".
  std::wstring function_params;
  std::wstring home_folder;      // GetHomeFolder
  std::wstring function_value;   // CallModuleFunction's out value
  long window = 0;               // GetRunnerWindow, while the main window does not exist
  // CallModuleFunction writes these texts (as BSTRs) into the first elements of its
  // argument array, as out arguments; an empty list leaves the array alone.
  std::vector<std::wstring> function_out_args;

  // GetRunnerStatus by kind, ahead of `status`: each call takes the next entry of the
  // kind's script and the last entry repeats for ever. std::nullopt answers a null BSTR (no
  // text at all), L"" an allocated empty text.
  std::map<long, std::vector<std::optional<std::wstring>>> status_script;

  // The application. While it is not running, GetRunnerStatus(1) answers an empty text
  // (script and `status` untouched). LaunchRunner starts it: IsStarting answers 1 for
  // starting_polls polls, then 0, and the application runs from then (at once when
  // starting_polls is 0); "-addins LIST" on the command line becomes loaded_addins ("none":
  // empty). A successful CloseRunner ends it.
  bool app_running = true;
  long starting_polls = 0;
  // The main window exists while app_running && show_window. Set both through
  // SetAppRunning / SetWindowShown, or call SyncWindow after changing them here; every
  // runner operation also brings the window in line before it returns.
  bool show_window = false;

  // The title of the host's input-channel window (class "HalonSinchroniLekabaltHodaot")
  // when RunOpenTest or RunOpenTestEx was last called; empty when there was none.
  std::wstring input_channel_title_at_start;

  // Where the sample tests stored on Archeon live: the Archeon path Subject\A\B is the
  // folder archeon_folder\A\B. Empty: Archeon tests are not looked up.
  std::wstring archeon_folder;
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

  // Change the application and its window; the window exists (or is gone) when they return.
  void SetAppRunning(bool running);
  void SetWindowShown(bool shown);
  // Creates or destroys the main window as state() now asks.
  void SyncWindow() noexcept;
  // The main window, or null while it does not exist.
  HWND main_window() const noexcept;

  // Every operation answers hr from now on, as the proxy of a runner whose process ended
  // does (RPC_E_DISCONNECTED and the like).
  void AnswerEveryCallWith(HRESULT hr);

  // Back to a new runner of generation 3: default state, no log, no configured results or
  // hooks (of one operation or of all), no open sample test, run counter 0, no window.
  void ResetScenario();

  // Runs after each AddRef (+1) and before each Release (-1), e.g. so that a server process
  // counts the references its clients hold.
  void OnReferenceChange(std::function<void(int delta)> hook) { on_reference_ = std::move(hook); }

  // IUnknown: IRunnerAutomation3 only for generation 3, IRunnerAutomation2 from generation
  // 2; IRunnerAutomation, IDispatch and IUnknown always.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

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

 // The description of a sample test (defined where it is read).
  struct Sample;

 private:
  class MainWindow;

  explicit StandinRunner(int generation);
  ~StandinRunner() override;

  // The body of a named operation: no exception leaves it, and the window follows the
  // state the operation left.
  template <class Body>
  HRESULT Op(Body&& body) noexcept;
  std::optional<std::wstring> NextStatus(long kind);
  // Opens the sample at path (none there: no sample is open). Answers the rc to give.
  long OpenSample(const std::wstring& path, bool archeon);
  long OpenArcheonSampleById(long id);
  // A run of the open sample begins with these parameters (name, value).
  long StartSampleRun(const std::vector<std::pair<std::wstring, std::wstring>>& params);
  // The description a path names, for GetTestParams and GetTestAddins.
  std::unique_ptr<Sample> DescriptionFor(const std::wstring& path) const;
  void ObserveInputChannel();
  // The functions a module file declares, with their argument names, for GetFunctionParams.
  void ReadModuleFunctions(const std::wstring& file);

  int generation_ = 3;
  RunnerState state_;
  std::function<void(int)> on_reference_;
  long launch_polls_left_ = -1;  // polls until a launched application is up; -1: no launch
  std::unique_ptr<Sample> sample_;
  std::wstring results_location_;
  std::wstring run_name_;
  std::wstring test_set_;
  long run_counter_ = 0;
  std::unique_ptr<MainWindow> window_;
  std::map<std::wstring, std::wstring> module_functions_;  // name -> tab-separated arguments
};

}  // namespace pontis::standins
