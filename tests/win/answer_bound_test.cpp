// The bound of a runner call: the call time-out plus a grace. A local-server runner that
// holds a call without answering (for ten minutes) inside OpenTest, a status poll,
// CallModuleFunction or a call of the report opener, under a call time-out of 1 s and a grace
// of 2 s, has its process ended at 3 s; the operation then fails with message 174 (a run with
// -2), and the same operation passes next with a new runner. A runner that answers slowly
// within the bound is neither ended nor failed. These tests wait in real time (the module's
// own waits pass on the virtual clock), so they are few.

#include <windows.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/trace/call_watch.h"
#include "engine/trace/watched_runner.h"
#include "frame/resource.h"
#include "reporting/CKovrinReportWrapper.h"
#include "standins/runner_server/runner_control.h"
#include "standins/standin_shell.h"
#include "support/module.h"
#include "support/text_format.h"
#include "tests/win/debug_output.h"
#include "tests/win/run_world.h"
#include "tests/win/trace_switch.h"

namespace pontis::test {
namespace {

using standins::IStandinRunnerControl;

const wchar_t kEndedAt3[] = L"Kovrin did not answer within 3 seconds and was closed.";
constexpr DWORD kGraceSeconds = 2;
constexpr long kCallTimeoutSeconds = 1;
const wchar_t kHeldTenMinutes[] = L":600000";

std::string Narrow(const std::wstring& text) { return standins::Utf8(text); }

std::uint64_t Now() { return GetTickCount64(); }

// How the runner's server process is after the operation: ended by the watch at its bound,
// still running, or gone some other way.
enum class ServerIs { kEndedAtBound, kRunning, kOther };

ServerIs StateOf(long pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!process) return ServerIs::kOther;
  ServerIs state = ServerIs::kRunning;
  if (WaitForSingleObject(process, 5000) == WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    state = code == ERROR_TIMEOUT ? ServerIs::kEndedAtBound : ServerIs::kOther;
  }
  CloseHandle(process);
  return state;
}

bool IsRunning(long pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!process) return false;
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

class AnswerBound : public testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterServerStandinForOwnServers(); }
  static void TearDownTestSuite() { RegisterServerStandin(false); }

  void SetUp() override {
    grace_.Set(kGraceSeconds);
    locks_ = ModuleLockCount();
  }
  void TearDown() override { EXPECT_EQ(ModuleLockCount(), locks_) << "the module cannot unload"; }

  // A new runner server, up and ready, its main window shown, that holds a call as hold says
  // ("OP:N:MS"). *pid gets its process. Once the object under test has its runner object,
  // the test revokes the server's classes, so that the next runner is a server of its own.
  static ComPtr<IStandinRunnerControl> Server(const std::wstring& hold, long* pid) {
    ComPtr<IStandinRunnerControl> control;
    EXPECT_EQ(NewRunnerControl(&control), S_OK);
    if (!control) return control;
    control->Reset();
    Set(control.get(), L"show_window", L"1");
    Set(control.get(), L"option:mismatch_break", L"on");
    Set(control.get(), L"hold_in", hold);
    control->get_ProcessId(pid);
    return control;
  }
  static void Set(IStandinRunnerControl* control, const wchar_t* name, const std::wstring& value) {
    Bstr n(name), v(value);
    EXPECT_EQ(control->SetValue(n.get(), v.get()), S_OK) << Narrow(name) << " = " << Narrow(value);
  }
  // The server the engine's next runner started: it too takes no new creations.
  static void RevokeNewestServer() {
    ComPtr<IStandinRunnerControl> newest;
    if (SUCCEEDED(NewRunnerControl(&newest))) newest->RevokeClasses();
  }

  ModuleSetting grace_{L"AnswerGraceSec"};
  long locks_ = 0;
};

struct Outcome {
  HRESULT hr = E_UNEXPECTED;
  int result = 12345;
  std::wstring description;
  std::wstring value;
  std::uint64_t ms = 0;
};

Outcome Operate(KELTest* engine, bool call, const std::wstring& item) {
  Outcome outcome;
  Bstr path(item);
  Bstr function(L"f");
  const std::uint64_t started = Now();
  SetErrorInfo(0, nullptr);
  if (call) {
    Bstr value;
    outcome.hr = engine->CallFuncEx(path.get(), function.get(), 0, 0, nullptr, value.receive());
    outcome.value = value.str();
  } else {
    outcome.hr = engine->RunTestEx(path.get(), 0, 0, nullptr, &outcome.result);
  }
  outcome.ms = Now() - started;
  if (FAILED(outcome.hr)) outcome.description = TakeErrorDescription();
  return outcome;
}

// A run held in OpenTest or in a status poll, and a call held in its function: each ends at
// the bound, its runner's process ended, and the next one passes with a new runner. The call
// traces, so that the trace shows the bound and the ending.
TEST_F(AnswerBound, AHeldCallEndsTheRunnerAtTheBoundAndTheNextOperationPasses) {
  const struct {
    const char* what;
    std::wstring hold;
    bool call;
  } cases[] = {
      {"held in OpenTest", L"OpenTest:1", false},
      // The first kind-1 query tells the runner ready; the second kind-3 one is the run's second poll.
      {"held in a status poll", L"GetRunnerStatus:4", false},
      {"held in CallModuleFunction", L"CallModuleFunction:1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TraceSwitch traceSwitch;
    if (c.call) traceSwitch.Set(1);
    DebugOutput output;
    standins::VirtualClock clock;
    standins::ShellClassRegistration shell;
    InputChannelWindow channel;
    TempFolder item(L"BoundItem");
    standins::StandinHost host;
    host.options().SetLong(L"KovrinCallTimeoutSec", kCallTimeoutSeconds);
    long pid = 0;
    ComPtr<IStandinRunnerControl> control = Server(c.hold + kHeldTenMinutes, &pid);
    ASSERT_TRUE(control);
    // Ready for the run, then busy with it for a few polls.
    Bstr running(L"LOGICAL_RUNNING|LOGICAL_RUNNING|LOGICAL_RUNNING|END_OF_TEST");
    Bstr busy(L"READY|BUSY");
    control->SetStatus(3, running.get());
    control->SetStatus(1, busy.get());
    ComPtr<IObjectRackClient> client;
    ComPtr<KELTest> engine = NewAttachedEngine(host.rack_unknown(), &client);
    ASSERT_TRUE(client);
    control->RevokeClasses();

    const Outcome held = Operate(engine.get(), c.call, item.path());
    std::printf("%-28s %08lX after %llu ms: %s\n", c.what, static_cast<unsigned long>(held.hr),
                static_cast<unsigned long long>(held.ms), Narrow(held.description).c_str());
    EXPECT_EQ(held.hr, E_FAIL);
    EXPECT_EQ(held.description, kEndedAt3);
    if (!c.call) {
      EXPECT_EQ(held.result, -2);
    }
    EXPECT_GE(held.ms, 3000u) << "not before the bound";
    EXPECT_LT(held.ms, 8000u);
    EXPECT_EQ(StateOf(pid), ServerIs::kEndedAtBound);
    control.reset();  // a proxy of the ended server: released without an answer
    const auto steps = host.report().EventsOfType(L"User");
    if (c.call) {
      // The ended step is marked failed and says why.
      ASSERT_EQ(steps.size(), 2u);
      EXPECT_EQ(*steps.back()->Property(L"Status"), L"1");
      EXPECT_NE(steps.back()->Property(L"StepInfo")->find(kEndedAt3), std::wstring::npos);
    } else if (c.hold != L"OpenTest:1") {
      ASSERT_EQ(steps.size(), 1u);
      EXPECT_EQ(steps.front()->status, 1) << "the test's step is marked failed";
    }
    EXPECT_EQ(channel.Title(), L"ZinorKnisaPatuach") << "the input channel is open again";

    const Outcome next = Operate(engine.get(), c.call, item.path());
    EXPECT_EQ(next.hr, S_OK) << Narrow(next.description);
    if (!c.call) {
      EXPECT_EQ(next.result, 0);
    }
    RevokeNewestServer();
    client->SetRack(nullptr);
    client.reset();
    engine.reset();

    if (c.call) {
      const std::vector<std::string> lines = output.LinesStartingWith("Pontis: ");
      const auto has = [&](const std::string& start) {
        for (const std::string& line : lines) {
          if (line.rfind(start, 0) == 0) return true;
        }
        return false;
      };
      EXPECT_TRUE(has("Pontis: Runner calls bounded at 3 s: call time-out 1 s, grace 2 s"));
      EXPECT_TRUE(has("Pontis: Bound passed: CallModuleFunction did not return within 3 s; the runner's process " +
                      std::to_string(pid) + " (window 0x"));
      EXPECT_TRUE(has("Pontis: CallFuncEx ends -> 0x80004005 E_FAIL, message \"" + Narrow(kEndedAt3) + "\""));
    }
  }
}

// A function that takes 2 s under a bound of 3 s: neither ended nor failed.
TEST_F(AnswerBound, ARunnerThatAnswersWithinTheBoundIsLeftAlone) {
  standins::VirtualClock clock;
  standins::ShellClassRegistration shell;
  InputChannelWindow channel;
  TempFolder item(L"BoundItem");
  standins::StandinHost host;
  host.options().SetLong(L"KovrinCallTimeoutSec", kCallTimeoutSeconds);
  long pid = 0;
  ComPtr<IStandinRunnerControl> control = Server(L"CallModuleFunction:1:2000", &pid);
  ASSERT_TRUE(control);
  Set(control.get(), L"function_value", L"slow but sure");
  ComPtr<IObjectRackClient> client;
  ComPtr<KELTest> engine = NewAttachedEngine(host.rack_unknown(), &client);
  ASSERT_TRUE(client);
  control->RevokeClasses();

  const Outcome slow = Operate(engine.get(), true, item.path());
  EXPECT_EQ(slow.hr, S_OK) << Narrow(slow.description);
  EXPECT_EQ(slow.value, L"slow but sure");
  EXPECT_GE(slow.ms, 2000u);
  EXPECT_TRUE(IsRunning(pid)) << "the runner was ended";
  // The same runner serves the next call.
  EXPECT_EQ(Operate(engine.get(), true, item.path()).hr, S_OK);
  Bstr op(L"CallModuleFunction");
  long calls = 0;
  EXPECT_EQ(control->CallCount(op.get(), &calls), S_OK);
  EXPECT_EQ(calls, 2);
  client->SetRack(nullptr);
  client.reset();
  engine.reset();
  control.reset();
  RevokeNewestServer();  // none was made: a leftover would take the next test's creations
}

// The report opener, given a call time-out of 1 s for the test: a runner held in its status
// query or in showing the report (of a second report, so that the object has its runner
// first) is ended at 3 s, the user is shown message 174 (and nothing else), OpenReport fails,
// and the next OpenReport passes with a new runner.
TEST_F(AnswerBound, TheReportOpenerEndsAHeldRunnerAndTellsTheUser) {
  struct FixedCallTimeout {
    FixedCallTimeout() { SetFixedCallTimeoutForTests(kCallTimeoutSeconds); }
    ~FixedCallTimeout() { SetFixedCallTimeoutForTests(0); }
  } fixedCallTimeout;
  for (const wchar_t* hold : {L"GetRunnerStatus:2", L"ShowRunReport:2"}) {
    SCOPED_TRACE(Narrow(hold));
    standins::VirtualClock clock;
    standins::ShellClassRegistration shell;
    long pid = 0;
    ComPtr<IStandinRunnerControl> control = Server(std::wstring(hold) + kHeldTenMinutes, &pid);
    ASSERT_TRUE(control);
    ComPtr<IKovrinReportWrapper> opener;
    ASSERT_EQ(CreateComObject<CKovrinReportWrapper>(nullptr, IID_IKovrinReportWrapper, opener.receive_void()), S_OK);
    Bstr path(L"C:\\Tests\\Login"), results(L"C:\\Tests\\Login\\res1"), none(L"");
    const auto open = [&] {
      return opener->OpenReport(0, 0, path.get(), results.get(), none.get(), none.get(), none.get(), none.get());
    };
    ASSERT_EQ(open(), S_OK) << "the first report";
    control->RevokeClasses();

    const std::uint64_t started = Now();
    EXPECT_EQ(open(), E_FAIL);
    const std::uint64_t took = Now() - started;
    EXPECT_GE(took, 3000u) << "not before the bound";
    EXPECT_LT(took, 8000u);
    EXPECT_EQ(StateOf(pid), ServerIs::kEndedAtBound);
    control.reset();
    const auto boxes = [&] {
      std::vector<standins::Call> shown;
      for (const standins::Call& call : shell.shell().log().calls()) {
        if (call.op == "ShellMessageBox") shown.push_back(call);
      }
      return shown;
    };
    ASSERT_EQ(boxes().size(), 1u) << "one message, and no other";
    EXPECT_EQ(boxes()[0].args.at(1), kEndedAt3);
    EXPECT_EQ(boxes()[0].args.at(5), LoadText(IDS_OPEN_KOVRIN_REPORT));

    EXPECT_EQ(open(), S_OK) << "the next report, with a new runner";
    EXPECT_EQ(boxes().size(), 1u);
    RevokeNewestServer();
    opener.reset();
  }
}

// The bound: the call time-out (below 0 counts as 0) plus the grace, at least one second.
// And the grace's setting: a REG_DWORD, 60 s when there is none.
TEST(AnswerBoundRule, CallTimeOutPlusGraceAtLeastASecond) {
  const struct {
    long callTimeout;
    DWORD grace;
    long bound;
  } cases[] = {
      {600, 60, 660}, {1, 2, 3}, {600, 0, 600}, {0, 0, 1}, {-5, 0, 1}, {-5, 10, 10},
      {LONG_MAX, 60, LONG_MAX}, {1, 0xFFFFFFFF, LONG_MAX},
  };
  for (const auto& c : cases) {
    CRunnerWatch watch(c.callTimeout, c.grace, false, false);
    EXPECT_EQ(watch.BoundSeconds(), c.bound) << c.callTimeout << " + " << c.grace;
  }
  CRunnerWatch watch(600, 60, false, false);
  watch.SetCallTimeout(1);
  EXPECT_EQ(watch.BoundSeconds(), 61);

  ModuleSetting grace(L"AnswerGraceSec");
  EXPECT_EQ(ReadAnswerGraceSeconds(), 60u) << "absent";
  grace.Set(0);
  EXPECT_EQ(ReadAnswerGraceSeconds(), 0u);
  grace.Set(7);
  EXPECT_EQ(ReadAnswerGraceSeconds(), 7u);
  grace.SetRaw(REG_SZ, {'5', 0, 0, 0});
  EXPECT_EQ(ReadAnswerGraceSeconds(), 60u) << "a text is no setting";
}

// A runner in this process cannot be ended: its calls have no bound, and it keeps its views.
TEST(AnswerBoundRule, ARunnerInThisProcessIsNotBounded) {
  auto runner = standins::StandinRunner::Create(3);
  ComPtr<IRunnerAutomation> view1(runner.get());
  ComPtr<IRunnerAutomation2> view2(runner.get());
  ComPtr<IRunnerAutomation3> view3(runner.get());
  DebugOutput output;
  const std::shared_ptr<CRunnerWatch> watch = WatchRunnerViews(1, 0, true, &view1, &view2, &view3);
  ASSERT_TRUE(watch);
  EXPECT_EQ(view1.get(), static_cast<IRunnerAutomation*>(runner.get()));
  EXPECT_EQ(view3.get(), static_cast<IRunnerAutomation3*>(runner.get()));
  EXPECT_FALSE(watch->Ended());
  const std::vector<std::string> lines = output.LinesStartingWith("Pontis: ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Pontis: Runner calls not bounded: the runner runs in this process");
}

}  // namespace
}  // namespace pontis::test
