// The bound of a runner call: the call time-out plus a grace. A local-server runner that
// holds a call without answering (for ten minutes) inside OpenTest, a status poll,
// CallModuleFunction or a call of the report opener, under a call time-out of 1 s and a grace
// of 2 s, has its process ended at 3 s; the operation then fails with message 174 (a run with
// -2), and the same operation passes next with a new runner. A runner that answers slowly
// within the bound is neither ended nor failed. These tests wait in real time (the module's
// own waits pass on the virtual clock), so they are few.
//
// A Wine gap: a server ended while its classes are registered leaves every later creation of
// the class failing (0x800706BA) until the wineserver restarts, where Windows drops the
// registration with the process. So each test revokes a server's classes once the object
// under test has its runner, before the server is held.

#include <windows.h>
#include <objsafe.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>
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

// A process handle: held from before the call, it tells how a process that ended early ended.
HANDLE OpenServer(long pid) {
  return OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
}

ServerIs StateOf(HANDLE process) {
  if (!process) return ServerIs::kOther;
  ServerIs state = ServerIs::kRunning;
  if (WaitForSingleObject(process, 5000) == WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    state = code == ERROR_TIMEOUT ? ServerIs::kEndedAtBound : ServerIs::kOther;
  }
  return state;
}

ServerIs StateOf(long pid) {
  HANDLE process = OpenServer(pid);
  const ServerIs state = StateOf(process);
  if (process) CloseHandle(process);
  return state;
}

bool IsRunning(long pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!process) return false;
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

// A window of this thread whose WM_PAINT runs paint, invalidated from another thread after
// delayMs: the handler then runs inside whatever wait the thread is in (COM's, in a call).
class PaintLater {
 public:
  PaintLater(WNDPROC paint, DWORD delayMs) : delayMs_(delayMs) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = paint;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kClass;
    RegisterClassW(&windowClass);
    window_ = CreateWindowExW(0, kClass, L"", WS_POPUP | WS_VISIBLE, 0, 0, 20, 20, nullptr, nullptr,
                              windowClass.hInstance, nullptr);
    ValidateRect(window_, nullptr);  // painted only once invalidated
    thread_ = CreateThread(nullptr, 0, &PaintLater::Invalidate, this, 0, nullptr);
  }
  ~PaintLater() {
    if (thread_) {
      WaitForSingleObject(thread_, 10000);
      CloseHandle(thread_);
    }
    DestroyWindow(window_);
    UnregisterClassW(kClass, GetModuleHandleW(nullptr));
  }
  PaintLater(const PaintLater&) = delete;
  PaintLater& operator=(const PaintLater&) = delete;

 private:
  static constexpr wchar_t kClass[] = L"PontisPaintLater";
  static DWORD WINAPI Invalidate(void* self) {
    auto* later = static_cast<PaintLater*>(self);
    Sleep(later->delayMs_);
    InvalidateRect(later->window_, nullptr, TRUE);
    return 0;
  }
  const DWORD delayMs_;
  HWND window_ = nullptr;
  HANDLE thread_ = nullptr;
};

// What a run against the local-server runner needs around it: the virtual clock, the shell
// service, the host's input channel, an item folder, and the host with the bound's call
// time-out.
struct BoundWorld {
  BoundWorld() { host.options().SetLong(L"KovrinCallTimeoutSec", kCallTimeoutSeconds); }
  standins::VirtualClock clock;
  standins::ShellClassRegistration shell;
  InputChannelWindow channel;
  TempFolder item{L"BoundItem"};
  standins::StandinHost host;
};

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
  // ("OP:N:MS"; empty: none). *pid gets its process. Once the object under test has its runner object,
  // the test revokes the server's classes, so that the next runner is a server of its own.
  static ComPtr<IStandinRunnerControl> Server(const std::wstring& hold, long* pid) {
    ComPtr<IStandinRunnerControl> control;
    EXPECT_EQ(NewRunnerControl(&control), S_OK);
    if (!control) return control;
    control->Reset();
    Set(control.get(), L"show_window", L"1");
    Set(control.get(), L"option:mismatch_break", L"on");
    if (!hold.empty()) Set(control.get(), L"hold_in", hold);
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
    BoundWorld world;
    long pid = 0;
    ComPtr<IStandinRunnerControl> control = Server(c.hold + kHeldTenMinutes, &pid);
    ASSERT_TRUE(control);
    // Ready for the run, then busy with it for a few polls.
    Bstr running(L"LOGICAL_RUNNING|LOGICAL_RUNNING|LOGICAL_RUNNING|END_OF_TEST");
    Bstr busy(L"READY|BUSY");
    control->SetStatus(3, running.get());
    control->SetStatus(1, busy.get());
    ComPtr<IObjectRackClient> client;
    ComPtr<KELTest> engine = NewAttachedEngine(world.host.rack_unknown(), &client);
    ASSERT_TRUE(client);
    control->RevokeClasses();

    const Outcome held = Operate(engine.get(), c.call, world.item.path());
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
    const auto steps = world.host.report().EventsOfType(L"User");
    if (c.call) {
      // The ended step is marked failed and says why.
      ASSERT_EQ(steps.size(), 2u);
      EXPECT_EQ(*steps.back()->Property(L"Status"), L"1");
      EXPECT_NE(steps.back()->Property(L"StepInfo")->find(kEndedAt3), std::wstring::npos);
    } else if (c.hold != L"OpenTest:1") {
      ASSERT_EQ(steps.size(), 1u);
      EXPECT_EQ(steps.front()->status, 1) << "the test's step is marked failed";
    }
    EXPECT_EQ(world.channel.Title(), L"ZinorKnisaPatuach") << "the input channel is open again";

    const Outcome next = Operate(engine.get(), c.call, world.item.path());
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

// A process not known as the runner's is never ended. The engine's runner (no window named)
// is held 4 s in OpenTest, past its bound of 3 s, while another runner process has its main
// window too, or while the only runner window is one of this process: nothing is ended, the
// trace says why, and the run passes when the runner answers.
TEST_F(AnswerBound, AProcessNotKnownAsTheRunnersIsNeverEnded) {
  for (const bool otherServer : {true, false}) {
    SCOPED_TRACE(otherServer ? "another runner process has a window" : "a runner window of this process");
    TraceSwitch traceSwitch;
    traceSwitch.Set(1);
    DebugOutput output;
    BoundWorld world;
    long pid = 0, otherPid = 0;
    ComPtr<IStandinRunnerControl> control = Server(L"OpenTest:1:4000", &pid);
    ASSERT_TRUE(control);
    if (!otherServer) Set(control.get(), L"show_window", L"0");
    ComPtr<IObjectRackClient> client;
    ComPtr<KELTest> engine = NewAttachedEngine(world.host.rack_unknown(), &client);
    ASSERT_TRUE(client);
    control->RevokeClasses();
    ComPtr<IStandinRunnerControl> other;
    auto ownRunner = standins::StandinRunner::Create(3);
    if (otherServer) {
      other = Server(L"", &otherPid);
      ASSERT_TRUE(other);
      other->RevokeClasses();
    } else {
      ownRunner->SetWindowShown(true);
    }

    const Outcome held = Operate(engine.get(), false, world.item.path());
    EXPECT_EQ(held.hr, S_OK) << Narrow(held.description);
    EXPECT_EQ(held.result, 0);
    EXPECT_GE(held.ms, 4000u);
    EXPECT_TRUE(IsRunning(pid)) << "the engine's runner";
    if (otherServer) {
      EXPECT_TRUE(IsRunning(otherPid)) << "the other runner";
    }
    const std::string why = otherServer ? "more than one process has a runner window and none is known as the "
                                          "runner's: none is ended"
                                        : "no window of another process names the runner's process";
    bool said = false;
    for (const std::string& line : output.LinesStartingWith("Pontis: Bound passed: ")) {
      EXPECT_EQ(line.find("was ended"), std::string::npos) << line;
      said = said || line.find(why) != std::string::npos;
    }
    EXPECT_TRUE(said) << why;
    ownRunner->SetWindowShown(false);
    client->SetRack(nullptr);
    client.reset();
    engine.reset();
    if (other) Set(other.get(), L"show_window", L"0");
    other.reset();
    control.reset();
  }
}

// After a run ended at its bound the host allows 3 s per call and attaches the engine again:
// the new runner's calls are bounded at 5 s, so its OpenTest answering in 4 s passes.
TEST_F(AnswerBound, TheNextRunnerTakesTheCallTimeOutOfTheLatestAttach) {
  BoundWorld world;
  long pid = 0;
  ComPtr<IStandinRunnerControl> held = Server(std::wstring(L"OpenTest:1") + kHeldTenMinutes, &pid);
  ASSERT_TRUE(held);
  ComPtr<IObjectRackClient> client;
  ComPtr<KELTest> engine = NewAttachedEngine(world.host.rack_unknown(), &client);
  ASSERT_TRUE(client);
  held->RevokeClasses();
  EXPECT_EQ(Operate(engine.get(), false, world.item.path()).description, kEndedAt3);
  held.reset();
  world.host.options().SetLong(L"KovrinCallTimeoutSec", 3);
  ASSERT_EQ(client->SetRack(world.host.rack_unknown()), S_OK);
  ComPtr<IStandinRunnerControl> slow = Server(L"OpenTest:1:4000", &pid);
  ASSERT_TRUE(slow);
  const Outcome next = Operate(engine.get(), false, world.item.path());
  EXPECT_EQ(next.hr, S_OK) << Narrow(next.description);
  EXPECT_EQ(next.result, 0);
  EXPECT_TRUE(IsRunning(pid)) << "the runner was ended";
  slow->RevokeClasses();
  client->SetRack(nullptr);
  client.reset();
  engine.reset();
  Set(slow.get(), L"show_window", L"0");
  slow.reset();
}

// A function that takes 2 s under a bound of 3 s: neither ended nor failed.
TEST_F(AnswerBound, ARunnerThatAnswersWithinTheBoundIsLeftAlone) {
  BoundWorld world;
  long pid = 0;
  ComPtr<IStandinRunnerControl> control = Server(L"CallModuleFunction:1:2000", &pid);
  ASSERT_TRUE(control);
  Set(control.get(), L"function_value", L"slow but sure");
  ComPtr<IObjectRackClient> client;
  ComPtr<KELTest> engine = NewAttachedEngine(world.host.rack_unknown(), &client);
  ASSERT_TRUE(client);
  control->RevokeClasses();

  const Outcome slow = Operate(engine.get(), true, world.item.path());
  EXPECT_EQ(slow.hr, S_OK) << Narrow(slow.description);
  EXPECT_EQ(slow.value, L"slow but sure");
  EXPECT_GE(slow.ms, 2000u);
  EXPECT_TRUE(IsRunning(pid)) << "the runner was ended";
  // The same runner serves the next call.
  EXPECT_EQ(Operate(engine.get(), true, world.item.path()).hr, S_OK);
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
// and the next OpenReport passes with a new runner. Also when a paint handler inside the held
// call opens a report once the runner is ended: that one gets a new runner and watch, and the
// held OpenReport still tells of its own.
struct ReportInPaint {
  HANDLE endedProcess = nullptr;
  std::function<HRESULT()> open;
  HRESULT hr = E_UNEXPECTED;
};
ReportInPaint g_reportInPaint;

LRESULT CALLBACK OpensReportInPaint(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != WM_PAINT) return DefWindowProcW(window, message, wparam, lparam);
  ValidateRect(window, nullptr);
  if (auto open = std::exchange(g_reportInPaint.open, nullptr)) {
    // The watch marks the runner ended right after it ends the process.
    WaitForSingleObject(g_reportInPaint.endedProcess, 10000);
    Sleep(100);
    g_reportInPaint.hr = open();
  }
  return 0;
}

TEST_F(AnswerBound, TheReportOpenerEndsAHeldRunnerAndTellsTheUser) {
  struct FixedCallTimeout {
    FixedCallTimeout() { SetFixedCallTimeoutForTests(kCallTimeoutSeconds); }
    ~FixedCallTimeout() { SetFixedCallTimeoutForTests(0); }
  } fixedCallTimeout;
  const struct {
    const wchar_t* hold;
    bool reportInPaint;
  } cases[] = {{L"GetRunnerStatus:2", false}, {L"ShowRunReport:2", false}, {L"ShowRunReport:2", true}};
  for (const auto& c : cases) {
    const wchar_t* hold = c.hold;
    SCOPED_TRACE(Narrow(hold) + (c.reportInPaint ? ", a report opened in a handler" : ""));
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

    HANDLE server = OpenServer(pid);
    g_reportInPaint = {server, c.reportInPaint ? std::function<HRESULT()>(open) : nullptr, E_UNEXPECTED};
    std::optional<PaintLater> paint;
    if (c.reportInPaint) paint.emplace(OpensReportInPaint, 500);
    const std::uint64_t started = Now();
    EXPECT_EQ(open(), E_FAIL);
    const std::uint64_t took = Now() - started;
    paint.reset();
    EXPECT_EQ(StateOf(server), ServerIs::kEndedAtBound);
    CloseHandle(server);
    if (c.reportInPaint) {
      EXPECT_EQ(g_reportInPaint.hr, S_OK) << "the report opened in the handler";
    }
    EXPECT_GE(took, 3000u) << "not before the bound";
    EXPECT_LT(took, 8000u);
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
    // The ending was the last call's: a call refused by the site lock now says so, and only so.
    ComPtr<IObjectSafety> safety;
    ASSERT_EQ(opener.query(IID_IObjectSafety, &safety), S_OK);
    const DWORD untrusted = INTERFACESAFE_FOR_UNTRUSTED_CALLER;
    ASSERT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, untrusted, untrusted), S_OK);
    EXPECT_EQ(open(), E_ACCESSDENIED);
    EXPECT_EQ(boxes().size(), 1u);
    ASSERT_EQ(safety->SetInterfaceSafetyOptions(IID_IDispatch, untrusted, 0), S_OK);

    EXPECT_EQ(open(), S_OK) << "the next report, with a new runner";
    EXPECT_EQ(boxes().size(), 1u);
    RevokeNewestServer();
    opener.reset();
  }
}

// A call made from a handler that runs while COM waits for an earlier call of the thread: the
// earlier call cannot return before it, so only the later one is bounded, and the earlier one
// gets back the time it had left when the later one returns. The outer runner (bound 2 s, the
// only runner window) answers at 1.5 s or never; the inner one, called at 0.3 s from a paint
// handler, takes 2.5 s.
struct NestedCall {
  IRunnerAutomation* runner = nullptr;
  HRESULT hr = E_UNEXPECTED;
};
NestedCall g_nested;

LRESULT CALLBACK CallsInPaint(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != WM_PAINT) return DefWindowProcW(window, message, wparam, lparam);
  ValidateRect(window, nullptr);
  if (IRunnerAutomation* runner = std::exchange(g_nested.runner, nullptr)) {
    Bstr path(L"C:\\inner"), mode(L"exp");
    long rc = 0;
    g_nested.hr = runner->OpenTest(path.get(), mode.get(), 0, 0, &rc);
  }
  return 0;
}

TEST_F(AnswerBound, OnlyTheLatestCallOfAThreadIsBounded) {
  for (const bool outerAnswers : {true, false}) {
    SCOPED_TRACE(outerAnswers ? "the outer runner answers in time" : "the outer runner is held");
    long outerPid = 0, innerPid = 0;
    ComPtr<IStandinRunnerControl> outerControl = Server(outerAnswers ? L"OpenTest:1:1500" : L"OpenTest:1:600000", &outerPid);
    ASSERT_TRUE(outerControl);
    ComPtr<IRunnerAutomation> outer, inner;
    ASSERT_EQ(CoCreateInstance(CLSID_RunnerAutomation, nullptr, CLSCTX_LOCAL_SERVER, IID_IRunnerAutomation,
                               outer.receive_void()), S_OK);
    outerControl->RevokeClasses();
    ComPtr<IStandinRunnerControl> innerControl = Server(L"OpenTest:1:2500", &innerPid);
    ASSERT_TRUE(innerControl);
    Set(innerControl.get(), L"show_window", L"0");
    ASSERT_EQ(CoCreateInstance(CLSID_RunnerAutomation, nullptr, CLSCTX_LOCAL_SERVER, IID_IRunnerAutomation,
                               inner.receive_void()), S_OK);
    innerControl->RevokeClasses();
    const std::shared_ptr<CRunnerWatch> outerWatch = WatchRunnerViews(0, 2, false, &outer);
    const std::shared_ptr<CRunnerWatch> innerWatch = WatchRunnerViews(20, 2, false, &inner);
    g_nested = {inner.get(), E_UNEXPECTED};
    std::optional<PaintLater> paint(std::in_place, CallsInPaint, 300);
    Bstr path(L"C:\\outer"), mode(L"exp");
    long rc = 0;
    const std::uint64_t started = Now();
    const HRESULT outerHr = outer->OpenTest(path.get(), mode.get(), 0, 0, &rc);
    const std::uint64_t took = Now() - started;
    paint.reset();
    EXPECT_EQ(g_nested.hr, S_OK) << "the inner call, within its bound";
    EXPECT_FALSE(innerWatch->Ended());
    EXPECT_TRUE(IsRunning(innerPid));
    if (outerAnswers) {
      EXPECT_EQ(outerHr, S_OK);
      EXPECT_FALSE(outerWatch->Ended());
      EXPECT_TRUE(IsRunning(outerPid)) << "a runner that answered in time was ended";
    } else {
      // 0.3 s before the inner call, 2.5 s in it, then the 1.7 s left.
      EXPECT_TRUE(FAILED(outerHr));
      EXPECT_TRUE(outerWatch->Ended());
      EXPECT_GE(took, 4300u);
      EXPECT_LT(took, 8000u);
      EXPECT_EQ(StateOf(outerPid), ServerIs::kEndedAtBound);
    }
    outer.reset();
    inner.reset();
    if (outerAnswers) Set(outerControl.get(), L"show_window", L"0");
    outerControl.reset();
    innerControl.reset();
  }
}

// At most one process is ended for a call. The runner's OpenTest, under a bound of 1 s,
// while another runner process has its main window too. The runner named its window and is
// held, while a paint handler of this thread, entered inside COM's wait at 0.5 s, runs until
// 2.5 s without a runner call: only the runner is ended; the call returns with the handler.
// Or the runner has no window (the one process with a runner window is taken for its own and
// ended) and answers at 2 s, with success or a failure: the call comes back with that answer
// and the runner is not ended. Or the runner answers at 0.6 s while a handler holds the call
// until 2.3 s: its own process, ended at the bound, is gone for all its answer, and stays
// ended.
LRESULT CALLBACK HoldsInPaint(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != WM_PAINT) return DefWindowProcW(window, message, wparam, lparam);
  ValidateRect(window, nullptr);
  Sleep(2000);
  return 0;
}

TEST_F(AnswerBound, AtMostOneProcessIsEndedForACall) {
  const struct {
    const char* what;
    std::wstring hold;
    bool namesWindow;
    WNDPROC paint;  // null: no handler runs inside the call
    DWORD paintAtMs;
    HRESULT answer;  // what the runner answers OpenTest with, when it does
    bool runnerEnded;
    HRESULT expected;
    bool doubted;  // the call came back with an answer after the ending
  } cases[] = {
      {"held by a handler once the runner was ended", L"OpenTest:1:600000", true, HoldsInPaint, 500, S_OK, true,
       HRESULT_FROM_WIN32(RPC_S_CALL_FAILED), false},
      {"answered after another process was ended", L"OpenTest:1:2000", false, nullptr, 0, S_OK, false, S_OK, true},
      {"failed after another process was ended", L"OpenTest:1:2000", false, nullptr, 0, E_FAIL, false, E_FAIL, true},
      // Its answer came at 0.6 s, before the bound; the handler held the call until 2.3 s.
      {"answered before its own process was ended", L"OpenTest:1:600", true, HoldsInPaint, 300, S_OK, true, S_OK,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TraceSwitch traceSwitch;
    traceSwitch.Set(1);
    DebugOutput output;
    long pid = 0, otherPid = 0;
    ComPtr<IStandinRunnerControl> control = Server(c.hold, &pid);
    ASSERT_TRUE(control);
    if (!c.namesWindow) Set(control.get(), L"show_window", L"0");
    if (c.answer != S_OK) EXPECT_EQ(control->SetResult(Bstr(L"OpenTest").get(), c.answer, 0), S_OK);
    ComPtr<IRunnerAutomation> runner;
    ASSERT_EQ(CoCreateInstance(CLSID_RunnerAutomation, nullptr, CLSCTX_LOCAL_SERVER, IID_IRunnerAutomation,
                               runner.receive_void()), S_OK);
    control->RevokeClasses();
    ComPtr<IStandinRunnerControl> other = Server(L"", &otherPid);
    ASSERT_TRUE(other);
    other->RevokeClasses();
    const std::shared_ptr<CRunnerWatch> watch = WatchRunnerViews(0, 1, true, &runner);
    HANDLE held = OpenServer(pid), otherHeld = OpenServer(otherPid);
    long named = 0;
    if (c.namesWindow) EXPECT_EQ(runner->GetRunnerWindow(0, &named), S_OK);
    std::optional<PaintLater> paint;
    if (c.paint) paint.emplace(c.paint, c.paintAtMs);
    Bstr path(L"C:\\held"), mode(L"exp");
    long rc = 0;
    const HRESULT hr = runner->OpenTest(path.get(), mode.get(), 0, 0, &rc);
    paint.reset();
    EXPECT_TRUE(IsRunning(c.runnerEnded ? otherPid : pid)) << "a process not the runner's was ended";
    EXPECT_EQ(StateOf(c.runnerEnded ? held : otherHeld), ServerIs::kEndedAtBound);
    CloseHandle(held);
    CloseHandle(otherHeld);
    EXPECT_EQ(hr, c.expected) << std::hex << hr;
    // An answer after an ending is in doubt until the runner's next answer.
    long starting = 0;
    EXPECT_EQ(SUCCEEDED(runner->IsStarting(0, &starting)), !c.runnerEnded);
    EXPECT_EQ(watch->Ended(), c.runnerEnded);
    if (c.doubted) {
      const std::string said = "Pontis: Bound passed: IsStarting " +
                               std::string(c.runnerEnded ? "found the runner gone: process " : "answered: process ") +
                               std::to_string(c.runnerEnded ? pid : otherPid) +
                               (c.runnerEnded ? " was the runner's" : " was not the runner's");
      const std::vector<std::string> lines = output.LinesStartingWith("Pontis: Bound passed: ");
      EXPECT_NE(std::find(lines.begin(), lines.end(), said), lines.end()) << said;
    }
    runner.reset();
    if (IsRunning(otherPid)) Set(other.get(), L"show_window", L"0");
    if (IsRunning(pid)) Set(control.get(), L"show_window", L"0");
    other.reset();
    control.reset();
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
  const struct {
    const char* what;
    DWORD type;
    std::vector<BYTE> data;
  } noSettings[] = {
      {"a text", REG_SZ, {'5', 0, 0, 0}},
      {"a REG_DWORD of no bytes", REG_DWORD, {}},
      {"a REG_DWORD of one byte", REG_DWORD, {5}},
      {"a REG_DWORD of eight bytes", REG_DWORD, {5, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : noSettings) {
    grace.SetRaw(c.type, c.data);
    EXPECT_EQ(ReadAnswerGraceSeconds(), 60u) << c.what << " is no setting";
  }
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
