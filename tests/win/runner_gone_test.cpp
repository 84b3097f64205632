// A runner that goes away. Between two operations (the user closed it): the next run or call
// meets it at its first runner call, which only reads, and goes on with a new runner. In the
// middle of an operation: the operation fails in bounded time and is never started again,
// and the next one connects to a new runner. Only the runner's own answers say it is gone:
// a host call failing with an RPC code, or a runner that raised inside a call, keep it.
// On the in-process stand-in (virtual clock) and on the local-server stand-in, whose process
// the tests end.

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "frame/resource.h"
#include "standins/runner_server/runner_control.h"
#include "support/module.h"
#include "tests/win/run_world.h"

namespace pontis::test {
namespace {

using standins::IStandinRunnerControl;
using standins::StandinRunner;

std::string Narrow(const std::wstring& text) { return standins::Utf8(text); }

// The four ways a host script calls the engine.
enum class Entry { kRunTestEx, kRunTest, kCallFuncEx, kCallFunc };

const char* NameOf(Entry entry) {
  switch (entry) {
    case Entry::kRunTestEx: return "RunTestEx";
    case Entry::kRunTest: return "RunTest";
    case Entry::kCallFuncEx: return "CallFuncEx";
    case Entry::kCallFunc: return "CallFunc";
  }
  return "?";
}

bool IsCall(Entry entry) { return entry == Entry::kCallFuncEx || entry == Entry::kCallFunc; }

RunOutcome Operate(RunWorld& world, Entry entry) {
  switch (entry) {
    case Entry::kRunTestEx: return world.RunEx(world.testFolder.path(), -1, 0);
    case Entry::kRunTest: return world.Run(world.testFolder.path(), L"");
    case Entry::kCallFuncEx: return world.CallEx(world.testFolder.path(), L"f");
    case Entry::kCallFunc: break;
  }
  Bstr path(world.testFolder.path());
  Bstr name(L"f");
  BSTR value = nullptr;
  RunOutcome outcome;
  SetErrorInfo(0, nullptr);
  outcome.hr = world.engine->CallFunc(path.get(), name.get(), nullptr, &value);
  if (FAILED(outcome.hr)) outcome.description = TakeErrorDescription();
  SysFreeString(value);
  return outcome;
}

// The call that starts the run or calls the function.
const char* StartOf(Entry entry, int generation) {
  if (IsCall(entry)) return "CallModuleFunction";
  return generation == 1 ? "RunOpenTest" : "RunOpenTestEx";
}

size_t Creations(const RunWorld& world) { return world.registration().factory_log().Count("CreateInstance"); }

// The operation's first runner call only reads (the add-ins a generation-3 runner's file test
// needs, else the application's status), so a runner found gone there is replaced at once,
// for every way in and whatever generation the new runner has.
TEST(RunnerReplaced, AtTheFirstCallOfTheNextOperation) {
  const struct {
    Entry entry;
    int generation;      // of the runner that went away
    int nextGeneration;  // of the one started for the operation
    HRESULT gone;
    const char* firstCall;
  } cases[] = {
      {Entry::kRunTestEx, 3, 3, RPC_E_DISCONNECTED, "GetTestAddins"},
      {Entry::kRunTest, 3, 2, HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE), "GetTestAddins"},
      {Entry::kCallFuncEx, 3, 3, HRESULT_FROM_WIN32(RPC_S_CALL_FAILED), "GetTestAddins"},
      {Entry::kCallFunc, 2, 3, CO_E_OBJNOTCONNECTED, "GetRunnerStatus"},
      {Entry::kRunTestEx, 1, 1, RPC_E_DISCONNECTED, "GetRunnerStatus"},
      {Entry::kRunTestEx, 3, 3, RPC_E_SERVER_DIED, "GetTestAddins"},
      {Entry::kCallFuncEx, 2, 2, RPC_E_SERVER_DIED_DNE, "GetRunnerStatus"},
      {Entry::kRunTest, 1, 3, HRESULT_FROM_WIN32(RPC_S_CALL_FAILED_DNE), "GetRunnerStatus"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << NameOf(c.entry) << ", generation " << c.generation << " then "
                                    << c.nextGeneration);
    RunWorld world(c.generation);
    ASSERT_EQ(Operate(world, c.entry).hr, S_OK) << "the runner before it went away";
    world.runner->log().Clear();
    world.runner->AnswerEveryCallWith(c.gone);
    ComPtr<StandinRunner> next = world.NextRunner(c.nextGeneration);
    const size_t created = Creations(world);
    const size_t steps = world.host.report().EventsOfType(L"User").size();

    const RunOutcome outcome = Operate(world, c.entry);
    EXPECT_EQ(outcome.hr, S_OK) << Narrow(outcome.description);
    if (!IsCall(c.entry)) {
      EXPECT_EQ(outcome.result, 0);
    }
    EXPECT_EQ(world.runner->log().Ops(), std::vector<std::string>{c.firstCall}) << "nothing else reached it";
    EXPECT_GT(Creations(world), created);
    EXPECT_EQ(world.probe->generation(), c.nextGeneration);
    EXPECT_EQ(next->log().Count(StartOf(c.entry, c.nextGeneration)), 1u) << "the operation ran in the new runner";
    EXPECT_GT(world.host.report().EventsOfType(L"User").size(), steps) << "the operation's steps are written";
  }
}

// A runner is replaced only while none of the operation's calls has had an answer, and once
// per operation at most; a runner lost after that fails the operation, which is not started
// again, and the next operation has a new runner.
TEST(RunnerReplaced, NeverOnceTheRunnerHasAnswered) {
  const HRESULT gone = HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
  const struct {
    const char* name;
    Entry entry;
    std::function<void(RunWorld&, StandinRunner& next)> lose;
    HRESULT hr;
    UINT message;      // 0: none
    size_t starts;     // of the run or the function in the runner that went away
    size_t nextCalls;  // calls the next runner received during the operation
  } cases[] = {
      {"gone in the start call", Entry::kRunTestEx,
       [gone](RunWorld& w, StandinRunner&) {
         w.runner->OnCall("RunOpenTestEx", [&w, gone](const standins::Call&) { w.runner->AnswerEveryCallWith(gone); });
       },
       E_FAIL, IDS_TEST_RUN_FAILED, 1, 0},
      {"gone while the run is polled", Entry::kRunTestEx,
       [gone](RunWorld& w, StandinRunner&) {
         w.runner->OnCall("GetRunnerStatus", [&w, gone](const standins::Call& call) {
           if (call.args.at(0) == L"3") w.runner->AnswerEveryCallWith(gone);
         });
       },
       gone, IDS_TEST_RUN_FAILED, 1, 0},
      {"gone in the function call", Entry::kCallFuncEx,
       [gone](RunWorld& w, StandinRunner&) {
         w.runner->OnCall("CallModuleFunction",
                          [&w, gone](const standins::Call&) { w.runner->AnswerEveryCallWith(gone); });
       },
       E_FAIL, 0, 1, 0},
      {"gone at the first call, and the new runner too", Entry::kRunTestEx,
       [gone](RunWorld& w, StandinRunner& next) {
         w.runner->AnswerEveryCallWith(gone);
         next.AnswerEveryCallWith(gone);
       },
       gone, 0, 0, 1},
      {"gone at the first call, and the new runner when closed for the add-ins of the test", Entry::kRunTestEx,
       [gone](RunWorld& w, StandinRunner& next) {
         w.runner->AnswerEveryCallWith(gone);
         next.state().loaded_addins = L"Web";
         next.state().test_addins = L"Java";
         next.OnCall("CloseRunner", [&next, gone](const standins::Call&) { next.AnswerEveryCallWith(gone); });
       },
       E_FAIL, IDS_UNABLE_TO_START, 0, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunWorld world(3);
    ComPtr<StandinRunner> next = world.NextRunner(3);
    c.lose(world, *next.get());
    const size_t created = Creations(world);
    const RunOutcome outcome = Operate(world, c.entry);
    EXPECT_EQ(outcome.hr, c.hr);
    EXPECT_EQ(outcome.description, c.message ? LoadText(c.message) : L"");
    EXPECT_EQ(world.runner->log().Count(StartOf(c.entry, 3)), c.starts);
    EXPECT_EQ(next->log().calls().size(), c.nextCalls) << "not started again in a new runner";
    EXPECT_EQ(Creations(world), created + (c.nextCalls > 0 ? 1u : 0u)) << "no second replacement";

    // The next operation starts with a runner that answers.
    next = world.NextRunner(3);
    EXPECT_EQ(Operate(world, c.entry).hr, S_OK);
    EXPECT_EQ(next->log().Count(StartOf(c.entry, 3)), 1u);
  }
}

// Whichever call's answer says the runner is gone, the runner is let go when the operation
// ends, and the next operation connects to a new one without asking the old one again.
TEST(RunnerReplaced, GoneInAnyCallIsLetGoWhenTheOperationEnds) {
  const wchar_t archeonTest[] = L"Subject\\Tests\\Login";
  const struct {
    const char* op;
    int generation;
    bool archeon;
    HRESULT hr;
  } cases[] = {
      {"ConnectArcheon", 3, true, E_FAIL},
      {"OpenArcheonTest", 2, true, STG_E_PATHNOTFOUND},
      {"OpenArcheonTestById", 1, true, E_FAIL},
      {"OpenTest", 3, false, E_FAIL},
      {"SetResultsLocation", 2, false, E_FAIL},
      {"GetRunnerOption", 3, false, E_FAIL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    RunWorld world(c.generation);
    auto& archeon = world.host.archeon().state();
    archeon.connected = 1;
    archeon.server = L"srv";
    archeon.project = L"Proj";
    archeon.test_ids[archeonTest] = 5;
    world.runner->OnCall(c.op, [&world](const standins::Call&) {
      world.runner->AnswerEveryCallWith(HRESULT_FROM_WIN32(RPC_S_CALL_FAILED));
    });
    const std::wstring path = c.archeon ? std::wstring(archeonTest) : world.testFolder.path();
    EXPECT_EQ(world.RunEx(path, -1, 0).hr, c.hr);
    EXPECT_FALSE(world.probe->hasRunner()) << "let go";
    const size_t calls = world.runner->log().calls().size();
    ComPtr<StandinRunner> next = world.NextRunner(c.generation);
    EXPECT_EQ(world.RunEx(world.testFolder.path(), -1, 0).hr, S_OK);
    EXPECT_EQ(world.runner->log().calls().size(), calls) << "the runner that went away is not asked again";
    EXPECT_EQ(next->log().Count(StartOf(Entry::kRunTestEx, c.generation)), 1u);
  }
}

// No runner can be created in place of the one that went away: message 111, and the next
// operation tries again.
TEST(RunnerReplaced, NoNewRunnerReportsMessage111) {
  RunWorld world(3);
  world.runner->AnswerEveryCallWith(RPC_E_DISCONNECTED);
  world.NextRunner(0);
  const RunOutcome outcome = world.RunEx(world.testFolder.path(), -1, 0);
  EXPECT_EQ(outcome.hr, E_FAIL);
  EXPECT_EQ(outcome.description, LoadText(IDS_CANNOT_START_KOVRIN));
  EXPECT_EQ(outcome.result, 12345) << "untouched";
  EXPECT_FALSE(world.probe->hasRunner());
  EXPECT_TRUE(world.host.report().events().empty());

  ComPtr<StandinRunner> next = world.NextRunner(3);
  EXPECT_EQ(world.RunEx(world.testFolder.path(), -1, 0).hr, S_OK);
  EXPECT_EQ(next->log().Count("RunOpenTestEx"), 1u);
}

// A host call failing with an RPC code and a runner that raised inside a call are no sign of
// a runner gone: the engine keeps the runner it launched, uses it for the next operation and
// releases it once, when the engine goes.
TEST(RunnerReplaced, HostFailuresAndRunnerFaultsKeepTheRunner) {
  const struct {
    const char* name;
    Entry entry;
    std::function<void(RunWorld&, bool fail)> fault;
    HRESULT hr;
  } cases[] = {
      {"file locator answers CO_E_OBJNOTCONNECTED", Entry::kRunTestEx,
       [](RunWorld& w, bool fail) {
         w.host.file_locator().SetResult("LocateFile", fail ? CO_E_OBJNOTCONNECTED : S_OK);
       },
       CO_E_OBJNOTCONNECTED},
      {"file locator answers RPC_E_DISCONNECTED", Entry::kCallFuncEx,
       [](RunWorld& w, bool fail) { w.host.file_locator().SetResult("LocateFile", fail ? RPC_E_DISCONNECTED : S_OK); },
       RPC_E_DISCONNECTED},
      {"runner raised in its first call", Entry::kRunTestEx,
       [](RunWorld& w, bool fail) { w.runner->SetResult("GetTestAddins", fail ? RPC_E_SERVERFAULT : S_OK); },
       RPC_E_SERVERFAULT},
      {"runner raised reading the run's result", Entry::kRunTestEx,
       [](RunWorld& w, bool fail) {
         w.runner->OnCall("RunOpenTestEx", [&w, fail](const standins::Call&) {
           w.runner->SetResult("GetRunResult", fail ? RPC_E_SERVERFAULT : S_OK);
         });
       },
       E_FAIL},
      {"runner raised in the function call", Entry::kCallFunc,
       [](RunWorld& w, bool fail) { w.runner->SetResult("CallModuleFunction", fail ? RPC_E_SERVERFAULT : S_OK); },
       E_FAIL},
      // The runner's latest answer decides: a call answered after one that said "gone".
      {"the mismatch_break read said gone, the start and the polls answer", Entry::kRunTestEx,
       [](RunWorld& w, bool fail) { w.runner->SetResult("GetRunnerOption", fail ? CO_E_OBJNOTCONNECTED : S_OK); },
       S_OK},
      {"the window query said gone, the function call answers", Entry::kCallFuncEx,
       [](RunWorld& w, bool fail) { w.runner->SetResult("GetRunnerWindow", fail ? RPC_E_SERVER_DIED : S_OK); }, S_OK},
      {"a poll said gone once, the abort it asks for is answered", Entry::kRunTestEx,
       [](RunWorld& w, bool fail) {
         w.runner->state().status_script.clear();
         w.runner->OnCall("GetRunnerStatus", nullptr);
         w.runner->SetResult("GetRunnerStatus", S_OK);
         if (!fail) return;
         w.runner->state().status_script[3] = {std::wstring(L"LOGICAL_RUNNING")};
         w.runner->state().status_script[1] = {std::wstring(L"READY"), std::wstring(L"BUSY")};
         auto polls = std::make_shared<int>(0);
         w.runner->OnCall("GetRunnerStatus", [&w, polls](const standins::Call& call) {
           const bool firstPoll = call.args.at(0) == L"3" && ++*polls == 1;
           w.runner->SetResult("GetRunnerStatus", firstPoll ? RPC_E_DISCONNECTED : S_OK);
         });
       },
       RPC_E_DISCONNECTED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunWorld world(3);
    world.runner->SetAppRunning(false);  // launched by the engine, which must release it
    ASSERT_EQ(Operate(world, c.entry).hr, S_OK);
    c.fault(world, true);
    EXPECT_EQ(Operate(world, c.entry).hr, c.hr);
    c.fault(world, false);
    EXPECT_EQ(Operate(world, c.entry).hr, S_OK);
    EXPECT_EQ(Creations(world), 1u) << "the same runner object throughout";
    EXPECT_EQ(world.runner->log().Count("LaunchRunner"), 1u);
    EXPECT_EQ(world.runner->log().Count("ReleaseRunner"), 0u);
    world.engine.reset();
    world.probe = nullptr;
    EXPECT_EQ(world.runner->log().Count("ReleaseRunner"), 1u) << "released once, when the engine went";
  }
}

// Closing the runner to reopen it with the add-ins a test needs finds it gone: nothing of the
// run has reached it, so a new runner takes its place there, once, and the run goes on in it
// (a new one running already with other add-ins is reopened too); when none can be made,
// message 112; a new one that is gone too fails the run with its own answer and is not
// replaced again.
TEST(RunnerReplaced, GoneWhenClosedForTheAddinsOfTheTest) {
  const HRESULT gone = HRESULT_FROM_WIN32(RPC_S_CALL_FAILED);
  const struct {
    const char* name;
    int nextGeneration;  // 0: none can be made
    bool nextGone;
    bool nextUp;  // running already, without the add-in the test needs
    HRESULT hr;
    UINT message;  // 0: none
  } cases[] = {
      {"a new runner", 3, false, false, S_OK, 0},
      {"a new runner running with other add-ins", 3, false, true, S_OK, 0},
      {"no new runner", 0, false, false, E_FAIL, IDS_UNABLE_TO_START},
      {"a new runner that is gone too", 3, true, false, gone, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunWorld world(3);
    world.runner->state().loaded_addins = L"Web";
    world.runner->state().test_addins = L"Java";  // missing: the runner is reopened
    world.runner->OnCall("CloseRunner",
                         [&world, gone](const standins::Call&) { world.runner->AnswerEveryCallWith(gone); });
    ComPtr<StandinRunner> next = world.NextRunner(c.nextGeneration);
    if (next) next->SetAppRunning(c.nextUp);
    if (c.nextUp) next->state().loaded_addins = L"Web";
    if (c.nextGone) next->AnswerEveryCallWith(gone);
    const size_t created = Creations(world);

    const RunOutcome outcome = world.RunEx(world.testFolder.path(), -1, 0);
    EXPECT_EQ(outcome.hr, c.hr) << Narrow(outcome.description);
    EXPECT_EQ(outcome.description, c.message ? LoadText(c.message) : L"");
    const std::vector<std::string> ops = world.RunnerOps();
    EXPECT_EQ(ops.back(), "CloseRunner") << "nothing reached the runner after it was found gone";
    // One connection to a new runner: one creation, or one of each generation when none can be made.
    EXPECT_EQ(Creations(world), created + (next ? 1u : 3u));
    if (!next || c.nextGone) continue;
    EXPECT_EQ(outcome.result, 0);
    const standins::Call* launch = next->log().Find("LaunchRunner");
    ASSERT_NE(launch, nullptr);
    EXPECT_NE(launch->args.at(0).find(L" -addins Java"), std::wstring::npos) << Narrow(launch->args.at(0));
    EXPECT_EQ(next->log().Count("RunOpenTestEx"), 1u) << "the run went on in the new runner";
  }
}

// A runner dropped after it went away is made again where the next operation first needs it:
// an operation that fails before (its test or module is missing) makes none. Attaching
// meanwhile reads the time-outs, which the new runner is handed.
TEST(RunnerReplaced, DroppedRunnerIsMadeWhereTheOperationNeedsIt) {
  for (const Entry entry : {Entry::kRunTestEx, Entry::kCallFuncEx}) {
    SCOPED_TRACE(NameOf(entry));
    RunWorld world(3);
    world.runner->OnCall(StartOf(entry, 3),
                         [&world](const standins::Call&) { world.runner->AnswerEveryCallWith(RPC_E_DISCONNECTED); });
    EXPECT_TRUE(FAILED(Operate(world, entry).hr));
    ASSERT_FALSE(world.probe->hasRunner()) << "dropped";
    world.host.options().SetLong(L"KovrinCallTimeoutSec", 7);
    ComPtr<IObjectRackClient> client;
    ASSERT_EQ(world.engine.query(IID_IObjectRackClient, &client), S_OK);
    ASSERT_EQ(client->SetRack(world.host.rack_unknown()), S_OK);
    ComPtr<StandinRunner> next = world.NextRunner(3);
    next->SetAppRunning(false);  // launched, and so handed the call time-out
    const size_t created = Creations(world);

    const std::wstring missing = world.testFolder.path() + L"\\missing";
    const RunOutcome failed = IsCall(entry) ? world.CallEx(missing, L"f") : world.RunEx(missing, -1, 0);
    EXPECT_EQ(failed.hr, STG_E_PATHNOTFOUND);
    EXPECT_EQ(failed.description, LoadText(IDS_TEST_DOES_NOT_EXIST));
    EXPECT_EQ(Creations(world), created) << "no runner for an operation that fails before it needs one";

    EXPECT_EQ(Operate(world, entry).hr, S_OK);
    EXPECT_EQ(Creations(world), created + 1);
    const standins::Call* timeout = next->log().Find("SetCallTimeout");
    ASSERT_NE(timeout, nullptr);
    EXPECT_EQ(timeout->args, std::vector<std::wstring>{L"7000"}) << "the time-out read at the last attach";
  }
}

// ---------------------------------------------------------------------------------------
// The local-server runner, whose process the test ends.

long ProcessOf(IStandinRunnerControl* control) {
  long pid = 0;
  EXPECT_EQ(control->get_ProcessId(&pid), S_OK);
  return pid;
}

long CallCount(IStandinRunnerControl* control, const wchar_t* op) {
  Bstr name(op);
  long count = -1;
  EXPECT_EQ(control->CallCount(name.get(), &count), S_OK);
  return count;
}

class RunnerGone : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(RegisterServerStandin(true), 0u); }
  void TearDown() override {
    EXPECT_EQ(RegisterServerStandin(false), 0u);
  }
};

// The user closed the runner between two operations: the next run and the next call on the
// same engine each pass, each with a runner process started for it.
TEST_F(RunnerGone, EndedBetweenOperationsTheNextRunAndCallPass) {
  standins::VirtualClock clock;
  standins::StandinHost host;
  TempFolder test(L"ReplacedTest");
  ComPtr<IStandinRunnerControl> control;
  ASSERT_EQ(NewRunnerControl(&control), S_OK);
  control->Reset();
  ComPtr<IObjectRackClient> client;
  ComPtr<KELTest> engine = NewAttachedEngine(host.rack_unknown(), &client);
  ASSERT_TRUE(client);
  Bstr path(test.path());
  int result = 77;
  ASSERT_EQ(engine->RunTestEx(path.get(), -1, 0, nullptr, &result), S_OK);

  Bstr function(L"f");
  for (const Entry entry : {Entry::kRunTestEx, Entry::kCallFuncEx}) {
    SCOPED_TRACE(NameOf(entry));
    const long pid = ProcessOf(control.get());
    control->RevokeClasses();  // so that Wine keeps no stale class registration of it
    control.reset();
    EndRunnerProcess(pid);

    SetErrorInfo(0, nullptr);
    HRESULT hr = E_UNEXPECTED;
    if (entry == Entry::kCallFuncEx) {
      Bstr value;
      hr = engine->CallFuncEx(path.get(), function.get(), 0, 0, nullptr, value.receive());
    } else {
      result = 77;
      hr = engine->RunTestEx(path.get(), -1, 0, nullptr, &result);
      EXPECT_EQ(result, 0);
    }
    EXPECT_EQ(hr, S_OK) << Narrow(TakeErrorDescription());
    ASSERT_EQ(NewRunnerControl(&control), S_OK);
    EXPECT_NE(ProcessOf(control.get()), pid);
    EXPECT_EQ(CallCount(control.get(), IsCall(entry) ? L"CallModuleFunction" : L"RunOpenTestEx"), 1)
        << "the operation ran in the new runner";
  }
  control->RevokeClasses();
  control.reset();
  client->SetRack(nullptr);
}

TEST_F(RunnerGone, EndingTheRunnerProcessEndsTheRun) {
  ComPtr<IStandinRunnerControl> control;
  ASSERT_EQ(NewRunnerControl(&control), S_OK);
  control->Reset();
  Bstr running(L"LOGICAL_RUNNING");
  Bstr busy(L"READY|BUSY");
  control->SetStatus(3, running.get());  // the test never ends by itself
  control->SetStatus(1, busy.get());
  const long pid = ProcessOf(control.get());

  // The engine of this test's thread, reaching the runner through the registered server.
  standins::StandinHost host;
  TempFolder test(L"GoneTest");
  ComPtr<IObjectRackClient> client;
  ComPtr<KELTest> engine = NewAttachedEngine(host.rack_unknown(), &client);
  ASSERT_TRUE(client);

  // Another thread ends the server once the run has been polled for a while.
  DWORD endedAt = 0;
  std::thread killer([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
      ComPtr<IStandinRunnerControl> watch;
      if (SUCCEEDED(NewRunnerControl(&watch))) {
        Bstr op(L"GetRunnerStatus");
        long polls = 0;
        for (int i = 0; i < 200 && polls < 6; ++i) {
          Sleep(50);
          watch->CallCount(op.get(), &polls);
        }
        watch->RevokeClasses();  // so that Wine keeps no stale class registration of it
      }
    }
    EndRunnerProcess(pid);
    endedAt = GetTickCount();
    CoUninitialize();
  });

  Bstr path(test.path());
  int result = 0;
  SetErrorInfo(0, nullptr);
  const HRESULT hr = engine->RunTestEx(path.get(), -1, 0, nullptr, &result);
  const DWORD returnedAt = GetTickCount();
  killer.join();
  const std::wstring description = TakeErrorDescription();

  EXPECT_TRUE(FAILED(hr));
  EXPECT_EQ(result, -2);
  EXPECT_EQ(description, LoadText(IDS_TEST_RUN_FAILED));
  // Within a poll or two of the process ending (the launch time-out is 90 s).
  EXPECT_LT(returnedAt - endedAt, 3000u) << "hr 0x" << std::hex << hr;
  const auto& events = host.report().events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().status, 1);
  EXPECT_EQ(events.back().type, L"RestartAppendMode");
  control.reset();  // a proxy of the ended server: released without an answer

  // The engine let the dead runner go, and ran the test once only: this run creates a new
  // runner, in a new server process, which sees its first start.
  result = 77;
  SetErrorInfo(0, nullptr);
  const HRESULT again = engine->RunTestEx(path.get(), -1, 0, nullptr, &result);
  EXPECT_EQ(again, S_OK) << "hr 0x" << std::hex << again << " " << Narrow(TakeErrorDescription());
  EXPECT_EQ(result, 0);
  ComPtr<IStandinRunnerControl> second;
  ASSERT_EQ(NewRunnerControl(&second), S_OK);
  EXPECT_NE(ProcessOf(second.get()), pid);
  EXPECT_EQ(CallCount(second.get(), L"RunOpenTestEx"), 1) << "the second run ran in the new runner";
  second->RevokeClasses();
  second.reset();
  client->SetRack(nullptr);
}

}  // namespace
}  // namespace pontis::test
