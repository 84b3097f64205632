#pragma once
// The engine object behind KelTestClass: host test scripts call it to run a runner test or
// to call a function of a compiled runner module.

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Pontis_h.h"
#include "engine/contracts/host.h"
#include "engine/contracts/runner.h"
#include "engine/runner_option_scope.h"
#include "engine/trace/call_watch.h"
#include "reporting/report_scopes.h"
#include "reporting/snapshot_page.h"
#include "support/com/dispatch.h"
#include "support/com/object.h"
#include "support/com/owners.h"

namespace pontis {

class QuitMessageHold;

class CKelTest : public ObjectRoot,
                 public DispatchImpl<KELTest, &IID_KELTest>,
                 public IObjectRackClient,
                 public ISnapshotHelper,
                 public ISupportErrorInfo {
 public:
  CKelTest();
  virtual ~CKelTest() = default;
  CKelTest(const CKelTest&) = delete;
  CKelTest& operator=(const CKelTest&) = delete;

  static const InterfaceEntryFor<CKelTest>* Interfaces() noexcept;
  // Gives up the hold on a runner this engine started (ReleaseStartedRunner); it runs while
  // the object still answers AddRef and Release, so a runner that calls back meanwhile finds
  // it alive.
  void FinalRelease() noexcept { ReleaseStartedRunner(); }
  // Connects to the runner, newest interface generation first. Never fails for want of a
  // runner: the first run or call reports that.
  HRESULT FinalConstruct() noexcept;

  // IKelTest
  STDMETHODIMP RunTest(BSTR bstrTestPath, BSTR bstrTestSet, SAFEARRAY* TestParams, int* pnRes) override;
  STDMETHODIMP CallFunc(BSTR bstrModulePath, BSTR bstrFuncName, SAFEARRAY* FuncArgs, BSTR* pbstrRetVar) override;
  // IKelTest2
  STDMETHODIMP RunTestEx(BSTR bstrTestPath, BOOL bRunMinimized, BOOL bCloseApp, SAFEARRAY* TestParams,
                         int* pnRes) override;
  STDMETHODIMP CallFuncEx(BSTR bstrModulePath, BSTR bstrFuncName, BOOL bRunMinimized, BOOL bCloseApp,
                          SAFEARRAY* FuncArgs, BSTR* pbstrRetVar) override;
  STDMETHODIMP SetArcheonParams(BSTR ServerName, BSTR DomainName, BSTR ProjectName, BSTR UserName,
                                BSTR Password) override;
  STDMETHODIMP SetArcheonTestSet(BSTR bstrTestSet) override;
  STDMETHODIMP SetResultsFolder(BSTR ResultsFolder) override;
  // KELTest
  STDMETHODIMP SetCommandLineParameters(BSTR CommandLine) override;

  // IObjectRackClient
  STDMETHODIMP GetObject(IUnknown** rack) override;
  STDMETHODIMP SetRack(IUnknown* rack) override;

  // ISnapshotHelper
  STDMETHODIMP SaveSnapShot(const wchar_t* folder, long, long, BSTR* fileName, long, BSTR* kind, long) override;

  // ISupportErrorInfo
  STDMETHODIMP InterfaceSupportsErrorInfo(REFIID riid) override;

  // Reads "KovrinCallTimeoutSec" and "KovrinLaunchTimeoutSec" from the host options; the
  // defaults 600 and 90 stand unless an option holds a 32- or 16-bit integer.
  HRESULT ReadTimeouts();

 protected:
  ComPtr<IUnknown> m_spRack;
  long m_nCallKind = 0;
  Bstr m_bstrTestPath;
  std::wstring m_strTestSet;
  Bstr m_bstrModulePath;
  Bstr m_bstrFuncName;
  Bstr m_bstrReturnValue;
  std::vector<ArgsArrayEntry> m_args;
  ComPtr<IArcheonManager> m_spArcheonManager;
  ComPtr<IFileLocator> m_spFileLocator;
  ComPtr<ITestOptions> m_spOptions;
  ComPtr<IRunnerAutomation> m_spRunner;
  ComPtr<IRunnerAutomation2> m_spRunner2;
  ComPtr<IRunnerAutomation3> m_spRunner3;
  // The connection the runner is given: from SetArcheonParams, completed from the host.
  Bstr m_bstrDomain, m_bstrServer, m_bstrProject, m_bstrUser, m_bstrPassword;
  // The values last passed to SetArcheonParams.
  Bstr m_bstrSetDomain, m_bstrSetServer, m_bstrSetProject, m_bstrSetUser, m_bstrSetPassword;
  Bstr m_bstrTestSetParam;
  Bstr m_bstrResultsFolder{L""};
  Bstr m_bstrCommandLine{L""};
  long m_nArcheonTestId = -1;
  long m_nLaunchTimeout = 90;
  long m_nCallTimeout = 600;
  bool m_bFuncStartStep = false;
  bool m_bRunnerStarted = false;
  long m_nGeneration = 3;
  // A run or call is in progress: the host may call in while it waits (window messages are
  // dispatched), and such calls must not start another or change what this one uses.
  bool m_bInProgress = false;
  // The runner object was dropped after it went away: the next run or call connects to a
  // new one (PrepareRunner).
  bool m_bRunnerDropped = false;
  // The host detached (SetRack with null) while a run or call was in progress: the detach
  // takes effect when the operation ends.
  bool m_bDetachPending = false;
  // What the runner's answers said during the run or call in progress.
  CRunnerAnswers m_runnerAnswers;
  // The trace switch as it stood when the engine was created: the engine then writes its
  // operations, and its runner and host objects are traced views (support/trace.h).
  bool m_bTrace = false;
  // The grace of the bound of runner calls, read when the engine was created, and the watch
  // over the calls of the runner object in use (engine/trace/call_watch.h): bounded by
  // m_nCallTimeout plus the grace.
  DWORD m_nAnswerGrace = 0;
  std::shared_ptr<CRunnerWatch> m_spRunnerWatch;
  // The watch the run or call in progress uses (CRunnerEndedAtBound): m_spRunnerWatch as it
  // began, or as the run or call itself connected a new runner.
  CWatchInUse m_watchInUse;

  // The span of one run or call: refuses none itself (see RefuseWhileInProgress), marks the
  // engine busy, keeps the engine alive should the host release it meanwhile, keeps calls
  // that the host makes meanwhile apart from it (their messages are theirs), and at the end
  // drops a runner that its answers said is gone and applies a detach that came meanwhile.
  class COperationInProgress {
   public:
    explicit COperationInProgress(CKelTest& engine) noexcept;
    ~COperationInProgress();
    COperationInProgress(const COperationInProgress&) = delete;
    COperationInProgress& operator=(const COperationInProgress&) = delete;

   private:
    CKelTest& engine_;
    CNestedCallsApart apart_;
  };

  // The final status of a test run's report event: marked failed when the run ends without
  // settling it (any failure after the start, an exception), as the run decides otherwise.
  class CTestEventMark {
   public:
    explicit CTestEventMark(CKelTest& engine) noexcept : engine_(engine) {}
    ~CTestEventMark();
    CTestEventMark(const CTestEventMark&) = delete;
    CTestEventMark& operator=(const CTestEventMark&) = delete;
    // From here on an unsettled end marks the event with this id failed.
    void Arm(long eventId) noexcept;
    // The run's own outcome: the event gets the status of result (none for 0), once.
    void Settle(long result) noexcept;
    // The outcome is reported otherwise (a written step): nothing more is done.
    void Dismiss() noexcept { armed_ = false; }

   private:
    CKelTest& engine_;
    long eventId_ = 0;
    bool armed_ = false;
  };

  // Message 143 while a run or call is in progress (nothing is changed), else S_OK.
  HRESULT RefuseWhileInProgress();

  // A run or call whose runner the watch ended at its bound while it was in progress: the one
  // place that turns that into its outcome. Made as the run or call begins; Outcome(hr) is what
  // it returns: a failure becomes message 174 (a run's result -2). A runner the watch ended is
  // dropped there, so that the next run or call makes a new one.
  class CRunnerEndedAtBound {
   public:
    explicit CRunnerEndedAtBound(CKelTest& engine) noexcept;
    ~CRunnerEndedAtBound();
    CRunnerEndedAtBound(const CRunnerEndedAtBound&) = delete;
    CRunnerEndedAtBound& operator=(const CRunnerEndedAtBound&) = delete;
    HRESULT Outcome(HRESULT hr, long* pnRes);

   private:
    CKelTest& engine_;
  };
  // Message 174 with the bound of the watch the run or call in progress uses.
  std::wstring RunnerEndedText() const;

  // The guards of the engine's operations (support/operation.h): a run or call refuses to
  // start while another is in progress and is held in COperationInProgress; a setting only
  // refuses.
  struct OperationGuard {
    CKelTest& engine;
    HRESULT Refuse() { return engine.RefuseWhileInProgress(); }
    COperationInProgress Open() noexcept { return COperationInProgress(engine); }
  };
  struct SettingGuard {
    CKelTest& engine;
    HRESULT Refuse() { return engine.RefuseWhileInProgress(); }
    int Open() const noexcept { return 0; }
  };

  // Every call of the runner goes through here: call makes one runner operation and returns
  // its HRESULT, which m_runnerAnswers notes before it is handed back.
  template <class Call>
  HRESULT CallRunner(Call&& call) {
    return m_runnerAnswers(std::forward<Call>(call));
  }
  // Forgets the runner object (all three views) after it went away; a runner that is gone
  // holds nothing of ours, so it is not released. The next run or call connects to a new
  // one where it first needs the runner (PrepareRunner).
  void DropRunner() noexcept;
  // Drops the runner that went away and connects to a new one, newest generation first;
  // false when none can be created. Once per operation: the first-call replacement of
  // PrepareRunner is made only while no call of the operation has been answered, the one at
  // the reopen (CloseForReopen) only when the first call made none.
  bool ReplaceRunner() noexcept;
  // No runner object could be created when the engine was, and none went away since: the
  // engine has never had a runner, and runs and calls report message 111.
  bool NoRunnerEver() const noexcept { return !m_spRunner && !m_bRunnerDropped; }

  // The connection from SetArcheonParams becomes the one the runner is given (the start of
  // every run and call).
  void TakeScriptConnection();

  // Runner launch, add-ins and readiness. PrepareRunner connects to a new runner in place
  // of one dropped in an earlier operation, replaces a runner that went away before the
  // operation (BringRunnerUp's first call says so) and brings the runner up.
  HRESULT PrepareRunner(const std::wstring& itemPath, bool runMinimized, bool onArcheon);
  // mayReplace: no runner has been replaced in the operation yet (one replacement per
  // operation, at its first call or at the reopen, whichever comes first).
  HRESULT BringRunnerUp(const std::wstring& itemPath, bool runMinimized, bool onArcheon, bool mayReplace);
  // Closes the runner to launch it again with an item's add-ins. One that closing finds
  // gone is as good as closed (nothing of the operation has reached it): a new runner takes
  // its place (*replaced) when mayReplace. Message 112 when it does not close or is gone and
  // no new one may or can be made.
  HRESULT CloseForReopen(bool mayReplace, bool* replaced);
  // Closes and launches the runner again with the required add-ins when its loaded ones do
  // not do for the item.
  HRESULT ReopenForAddins(std::wstring_view loaded, const std::wstring& required, bool runMinimized, bool mayReplace);
  // Returns at once, with its HRESULT, when the first status query says the runner is gone.
  // *wasRunning (when given): the application answered a status, so the engine did not
  // launch it with the add-ins given.
  HRESULT EnsureRunnerReady(const std::wstring& addins, bool runMinimized, bool allowNoAddins,
                            bool* wasRunning = nullptr);
  HRESULT LaunchAndWaitForStart(const std::wstring& addins, bool runMinimized, bool allowNoAddins);
  HRESULT WaitUntilReady();
  // *refused (when given) is set when the runner answered the close with a return code: it
  // has not closed.
  HRESULT ShutDownRunner(bool* refused = nullptr);
  void ReleaseStartedRunner() noexcept;
  HRESULT ConnectRunnerToArcheon();
  static void DecodePassword(Bstr& password);
  // The password the runner is connected to Archeon with: the script's, decoded when it is
  // scrambled, or else the host's as it comes.
  Bstr ConnectionPassword();
  // GetRunnerStatus of the kind into *status.
  HRESULT QueryRunnerStatus(long kind, Bstr* status);

  // Test run: RunCore is the sequence RunSteps with the outcome of a runner ended at its bound.
  HRESULT RunCore(BSTR testPath, bool runMinimized, bool closeAfter, BSTR testSet, SAFEARRAY* params, long* pnRes);
  HRESULT RunSteps(BSTR testPath, bool runMinimized, bool closeAfter, BSTR testSet, SAFEARRAY* params, long* pnRes);
  HRESULT LocateItem(BSTR path, std::wstring* located, bool* onArcheon);
  HRESULT OpenTestForRun(const std::wstring& located, BSTR testSet, bool onArcheon, long* pnRes);
  bool OpenArcheonTestInRunner(const std::wstring& located, long* pnRes);
  // PrepareRun for the located test, with the messages of a refused results location.
  HRESULT PrepareRunForTest(const std::wstring& located, BSTR testSet, bool onArcheon, long* pnRes);

  // What a started test run undoes however it ends, in this order: the append mode
  // restarted, the test event marked, the runner option "mismatch_break" restored.
  struct RunUndo {
    // Saves "mismatch_break" (a runner read).
    explicit RunUndo(CKelTest& engine);
    CMismatchBreakOff mismatchBreak;
    CTestEventMark testEvent;
    CAppendModePause appendMode;
    long eventId = 0;
  };
  // Hands over the parameters and starts the run; the messages of a start the runner refused.
  HRESULT StartRun(const std::wstring& located, bool runMinimized, SAFEARRAY* params, RunUndo& undo, long* pnRes);
  // The result of a run that ended with status: pnRes, and message 156 for a stopped run
  // with an error text.
  HRESULT TakeRunOutcome(const std::wstring& status, bool halted, long* pnRes);
  void ReportRunOutcome(RunUndo& undo, BSTR testPath, long result);
  // The runner's last error text; empty when it gives none.
  std::wstring RunnerLastError();
  // Polls the runner until the run ends; the final status ("END_OF_TEST" or "STOPPED").
  // Fails when the runner stops answering: at once when it is gone, and after failing
  // polls for 10 s or the launch time-out, whichever is longer (the run is then aborted).
  // A quit message met meanwhile goes into quit.
  HRESULT PollRunStatus(QuitMessageHold& quit, std::wstring* status, bool* halted);
  // While the run answers LOGICAL_RUNNING: *halted when the application answers READY and
  // the run then still answers LOGICAL_RUNNING. *latest gets the last answer; a failing
  // query fails the check.
  HRESULT CheckHalted(Bstr* latest, bool* halted);

  // Function call: CallCore is the sequence CallSteps with the outcome of a runner ended at its
  // bound.
  HRESULT CallCore(BSTR modulePath, BSTR funcName, bool minimize, bool closeAfter, SAFEARRAY* args,
                   BSTR* pbstrRetVar);
  HRESULT CallSteps(BSTR modulePath, BSTR funcName, bool minimize, bool closeAfter, SAFEARRAY* args,
                    BSTR* pbstrRetVar);
  HRESULT PrepareModule(BSTR modulePath);
  // The runner's main window as the runner names it; null when it cannot say.
  HWND RunnerWindow();
  // The function called with the host reporter's append mode paused (generation 3).
  HRESULT CallModuleFunction(BSTR funcName, Variant* runnerArgs, Bstr* value, long* callRc);
  // The ended step of a call the runner failed, with the message of a function that failed
  // (-1), or of a runner ended at its bound, set for the script; E_FAIL.
  HRESULT ReportCallFailure(long callRc, CReportNode* functionNode);
  HRESULT PassArgumentsIn(SAFEARRAY* hostArgs, Variant* runnerArgs);
  void PassArgumentsOut(const Variant& runnerArgs, SAFEARRAY* hostArgs);
  // The started step enters its node in the report through node; the ended step leaves it,
  // also when its own event could not be written.
  bool ReportFunctionStep(bool started, long status, const std::wstring* errorText, CReportNode* node);

  // Parameters.
  HRESULT EncodeTestParameters(const std::wstring& testPath, SAFEARRAY* params, Bstr* encoded, long* pairs);
  HRESULT BuildTestParameterArray(SAFEARRAY* params, Variant* array);
  std::wstring GetParameterNames(const std::wstring& testPath);

  // Results location and run naming.
  long GetRunMode();
  HRESULT PrepareRun(BSTR testPath, const Bstr& resultsFolder, BSTR testSet, bool onArcheon, long runFlag,
                     long* pnRes);
  HRESULT MakeResultsPath(BSTR testPath, const Bstr& resultsFolder, std::wstring* resultsPath);

  // A runner option; nothing when there is no runner or the read fails.
  std::optional<std::wstring> ReadRunnerOption(const wchar_t* name);
  // The name of the last run: the runner's "db_run_name" for an Archeon test, else the last
  // element of its results folder ("verify_dir"); nothing when the runner cannot tell.
  std::optional<std::wstring> RunName();

  // The host report: the steps written from the engine's record (reporting/report_steps.h).
  HRESULT ForwardReportPath(long* pnRes);
  bool ReportTestStep(long* eventId, long result);
  // The note that the run's report needs a later runner; nothing for a generation-1 runner.
  bool ReportIncompatibleStep(BSTR testPath);
  // The host's reporter from the rack, or null. Each step takes it once and uses that one.
  ComPtr<ITestReport> GetReporter();
  // The engine's dispatch interface (no reference of its own), as a step's "ReporterDispatch".
  IDispatch* Self() noexcept;

 private:
  // Connects to the runner, newest generation first; false when none can be created.
  bool ConnectToRunner() noexcept;
  void ConnectToNewestRunner() noexcept;
  HRESULT AttachRack(IUnknown* rack);
  // Lets go of the rack and the host objects taken from it.
  void Detach() noexcept;

  // The snapshot page's values of a test run and of a function call.
  bool ReadRunNameAndTestSet(SnapshotValues* values);
  bool ReadRunId(SnapshotValues* values);
  void FillTestRunValues(SnapshotValues* values);
  void FillFunctionCallValues(SnapshotValues* values);
};

}  // namespace pontis
