#pragma once
// A host, a stand-in runner and an engine attached to them, on a virtual clock: the world a
// test run of the engine happens in. Shared by the run tests.

#include <windows.h>

#include <string>
#include <vector>

#include "engine/CKelTest.h"
#include "standins/runner_registration.h"
#include "standins/runner_server/runner_control.h"
#include "standins/standin_host.h"
#include "standins/standin_runner.h"
#include "standins/virtual_clock.h"
#include "support/com/object.h"
#include "tests/win/test_support.h"

namespace pontis::test {

// The engine with the fields the tests look at.
class RunProbe : public CKelTest {
 public:
  long generation() const { return m_nGeneration; }
  bool runnerStarted() const { return m_bRunnerStarted; }
  const Bstr& testPath() const { return m_bstrTestPath; }
  const std::wstring& testSet() const { return m_strTestSet; }
  long callKind() const { return m_nCallKind; }
  long archeonTestId() const { return m_nArcheonTestId; }
  const Bstr& resultsFolder() const { return m_bstrResultsFolder; }
  const Bstr& commandLine() const { return m_bstrCommandLine; }
  const Bstr& testSetParam() const { return m_bstrTestSetParam; }
  const Bstr& setServer() const { return m_bstrSetServer; }
  bool hasRunner() const { return static_cast<bool>(m_spRunner); }
  // The runner object the engine holds (a traced view of it while the engine traces).
  const IUnknown* runner() const { return m_spRunner.get(); }
};

struct CallOutcome {
  HRESULT hr = E_UNEXPECTED;
  std::wstring value = L"(untouched)";  // the returned text, when the call wrote it
  std::wstring description;
};

// A reference to a script variable, as a script engine passes one (the variable stays the
// caller's).
VARIANT RefTo(VARIANT* variable);

struct RunOutcome {
  HRESULT hr = E_UNEXPECTED;
  int result = 12345;         // pnRes as the engine left it
  std::wstring description;   // the thread's error information, when the call failed
};

// The host's input-channel window, a real top-level window of the test thread.
class InputChannelWindow {
 public:
  InputChannelWindow();
  ~InputChannelWindow();
  std::wstring Title() const;

 private:
  HWND window_ = nullptr;
};

class RunWorld {
 public:
  explicit RunWorld(int generation = 3);
  ~RunWorld();

  // RunTestEx / RunTest with the script's trailing values.
  RunOutcome RunEx(const std::wstring& path, BOOL minimized, BOOL close, std::vector<Variant> values = {});
  RunOutcome Run(const std::wstring& path, const std::wstring& testSet, std::vector<Variant> values = {});
  // CallFuncEx with no script arguments; *value gets the returned text (or stays as it was).
  RunOutcome CallEx(const std::wstring& module, const std::wstring& function, std::wstring* value = nullptr);
  // CallFuncEx with these script arguments (shallow copies: the caller keeps what they hold).
  CallOutcome CallFuncEx(const std::wstring& module, const std::wstring& function, BOOL minimized, BOOL close,
                         std::vector<VARIANT> elements);

  // The runner's operations in call order, keeping only those named in `only` (all when empty).
  std::vector<std::string> RunnerOps(const std::vector<std::string>& only = {}) const;
  // The report's events as "Type" or "Type:NodeName", in order.
  std::vector<std::string> ReportEvents() const;

  standins::VirtualClock clock;
  standins::StandinHost host;
  ComPtr<standins::StandinRunner> runner;
  TempFolder testFolder;  // an existing file-system test
  ComPtr<KELTest> engine;
  RunProbe* probe = nullptr;

  // A new engine attached to the host, with its probe, in place of none.
  void NewEngine();
  // Lets the engine go as a host does: detached from the rack and released, its probe with it.
  void DropEngine();

  // The class registration the engine creates its runner from.
  const standins::RunnerClassRegistration& registration() const { return registration_; }
  // Creations of the runner from now on hand out a new stand-in of this generation (0: they
  // fail), as a runner started anew after the first one went away. Returns it.
  ComPtr<standins::StandinRunner> NextRunner(int generation);
  // Creations from now on hand out this runner (null: they fail).
  void HandOut(ComPtr<standins::StandinRunner> runner) { registration_.HandOut(std::move(runner)); }

 private:
  standins::RunnerClassRegistration registration_;
};

// The description of the calling thread's error information, taken (and cleared).
std::wstring TakeErrorDescription();

// A new engine attached to rack; *client (when given) gets its rack-client view.
ComPtr<KELTest> NewAttachedEngine(IUnknown* rack, ComPtr<IObjectRackClient>* client = nullptr);

// The local-server stand-in runner (standin_runner.exe, registered by the test): a control
// object of the server that serves the next creation, which starts one when none does.
HRESULT NewRunnerControl(ComPtr<standins::IStandinRunnerControl>* control);
// Registers the local-server stand-in for a suite whose tests each start a server of their
// own: a server an earlier test left running is told to take no new creations.
void RegisterServerStandinForOwnServers();
// Ends a server process from outside, as a runner that dies or is closed does, and waits
// for it. Revoke its classes first (RevokeClasses): under Wine the registration of a process
// ended this way stays behind and fails later creations.
void EndRunnerProcess(long pid);

}  // namespace pontis::test
