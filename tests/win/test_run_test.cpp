// Test runs to their end with the three runner generations: the result codes, the
// conversation with the runner and the host report, the input channel, and a runner that
// stops answering. All waits pass on the virtual clock.

#include <windows.h>

#include <gtest/gtest.h>

#include <utility>

#include "frame/resource.h"
#include "support/module.h"
#include "tests/win/run_world.h"

namespace pontis::test {
namespace {

// The filter for RunnerOps when the conversation is compared in order. GetRunnerStatus is not
// among these names, so the polls between start and result stay out of that comparison and are
// counted apart in the log.
const std::vector<std::string> kRunOps = {"SetLastReportPath", "GetRunnerOption", "SetRunnerOption",
                                          "RunOpenTestEx",     "RunOpenTest",     "GetRunResult",
                                          "AbortRun",          "GetLastErrorText"};

// Scripts the run's statuses: a few polls of a running test, then its end.
void PlayRun(standins::StandinRunner& runner, const wchar_t* end, bool halted = false) {
  // The scripts are keyed by the first argument of GetRunnerStatus: 3 asks for the state of the
  // test run, 1 for the state of the application.
  runner.state().status_script[3] = {std::wstring(L"LOGICAL_RUNNING"), std::wstring(L"LOGICAL_RUNNING"),
                                     std::wstring(end)};
  // The application is busy while the test runs, unless the test is found halted.
  runner.state().status_script[1] = {std::wstring(L"READY"), std::wstring(halted ? L"READY" : L"BUSY")};
  // Here the end argument is dropped: the run goes on saying LOGICAL_RUNNING while the application
  // already says READY. That pair is what the engine has to recognise as a halted test, since no
  // end status ever comes.
  if (halted) runner.state().status_script[3] = {std::wstring(L"LOGICAL_RUNNING")};
}

TEST(TestRun, GenerationThreeConversationInOrder) {
  RunWorld world(3);
  InputChannelWindow channel;
  world.host.options().SetText(L"LastReportPath", L"C:\\Reports\\run1");
  // On before the run, so that the test can tell a restored option from one that was simply left
  // off.
  world.runner->state().options[L"mismatch_break"] = L"on";
  // Parameter names separated by a tab. The engine pairs them in order with the values passed to
  // RunEx, here a with the text x and b with the number 7.
  world.runner->state().test_params = L"a\tb";
  PlayRun(*world.runner.get(), L"END_OF_TEST");
  std::wstring titleAtStart;
  // The title is read from inside the start call because it differs only while the run lasts;
  // after RunEx it is back to the value checked further down.
  world.runner->OnCall("RunOpenTestEx", [&](const standins::Call&) { titleAtStart = channel.Title(); });

  RunOutcome outcome = world.RunEx(world.testFolder.path(), -1, 0, [] {
    std::vector<Variant> v;
    v.push_back(Variant::FromText(L"x"));
    v.push_back(Variant::FromLong(7));
    return v;
  }());
  EXPECT_EQ(outcome.hr, S_OK) << std::string(outcome.description.begin(), outcome.description.end());
  EXPECT_EQ(outcome.result, 0);

  // The option is read before it is overwritten, and put back before the result is fetched. A run
  // that passes needs neither AbortRun nor GetLastErrorText, so a call to either would fail this
  // comparison.
  EXPECT_EQ(world.RunnerOps(kRunOps),
            (std::vector<std::string>{"GetRunnerOption", "SetLastReportPath", "SetRunnerOption", "RunOpenTestEx",
                                      "SetRunnerOption", "GetRunResult"}));
  const auto& log = world.runner->log();
  EXPECT_EQ(log.Find("GetRunnerOption")->args.at(0), L"mismatch_break");
  EXPECT_EQ(log.Find("SetLastReportPath")->args.at(0), L"C:\\Reports\\run1");
  // The first write turns the option off for the run; the second, checked on the next line, writes
  // back the value that GetRunnerOption returned.
  EXPECT_EQ(log.Find("SetRunnerOption", 0)->args, (std::vector<std::wstring>{L"mismatch_break", L"off", L"0"}));
  EXPECT_EQ(log.Find("SetRunnerOption", 1)->args, (std::vector<std::wstring>{L"mismatch_break", L"on", L"0"}));
  // The third argument is the number of parameters, 2, and the fourth holds each name followed by
  // its quoted value. The long 7 arrives as the text "7", like the value that was text from the
  // start.
  EXPECT_EQ(log.Find("RunOpenTestEx")->args,
            (std::vector<std::wstring>{L"4", L"0", L"2", L"!$$@a!$$@\"x\"!$$@b!$$@\"7\"", L"0"}));
  // One readiness check and the three scripted run statuses make four. Queries for the
  // application's state may come on top, hence a lower bound.
  EXPECT_GE(log.Count("GetRunnerStatus"), 4u) << "the run was polled";

  // The test step is written before the start, with the append mode paused around the run.
  EXPECT_EQ(world.ReportEvents(),
            (std::vector<std::string>{"User:Run Kovrin Test", "PauseAppendMode", "RestartAppendMode"}));
  EXPECT_EQ(world.host.report().events().front().status, -1) << "a passed event keeps its status";
  EXPECT_EQ(titleAtStart, L"ZinorKnisaClosedByKelTest");
  EXPECT_EQ(channel.Title(), L"ZinorKnisaPatuach");
  EXPECT_EQ(world.probe->testPath().str(), world.testFolder.path());
  EXPECT_EQ(world.probe->callKind(), 0);
  // Polls every 500 ms with messages handled; no plain sleep for a runner already READY.
  EXPECT_EQ(world.clock.sleeps(), 0u);
  EXPECT_GE(world.clock.waits(), 3u);
}

struct OutcomeCase {
  const char* name;
  const wchar_t* end;
  bool halted;
  long runFailed;
  int expected;
};

// The first two rows end with the same status, so only the runner's verdict can separate 0 from
// -1. The last two both give -2, although one run ended by itself and the other has to be aborted.
const OutcomeCase kOutcomes[] = {
    {"passed", L"END_OF_TEST", false, 0, 0},
    {"failed", L"END_OF_TEST", false, 1, -1},
    {"stopped", L"STOPPED", false, 0, -2},
    {"halted", L"", true, 0, -2},
};

TEST(TestRun, OutcomesForEveryGeneration) {
  for (int generation : {3, 2, 1}) {
    for (const OutcomeCase& c : kOutcomes) {
      SCOPED_TRACE(testing::Message() << "generation " << generation << ", " << c.name);
      // A new world for each of the twelve combinations, so that the call counts and report events
      // below belong to one run alone.
      RunWorld world(generation);
      PlayRun(*world.runner.get(), c.end, c.halted);
      world.runner->state().run_failed = c.runFailed;
      world.runner->state().options[L"verify_dir"] = world.testFolder.path() + L"\\res1";
      RunOutcome outcome = world.RunEx(world.testFolder.path(), 0, 0);
      ASSERT_EQ(outcome.hr, S_OK) << std::string(outcome.description.begin(), outcome.description.end());
      EXPECT_EQ(outcome.result, c.expected);
      // STOPPED also gives -2 but needs no abort, because the runner has already ended that run.
      EXPECT_EQ(world.runner->log().Count("AbortRun"), c.halted ? 1u : 0u);
      // Generation 1 is started through RunOpenTest, the later two through RunOpenTestEx.
      EXPECT_EQ(world.runner->log().Count(generation == 1 ? "RunOpenTest" : "RunOpenTestEx"), 1u);
      EXPECT_EQ(world.runner->log().Count("SetLastReportPath"), 0u) << "no report path in the options";

      // Two ways of reporting are told apart here. For generation 3 the step exists before the run
      // and is corrected afterwards; for the older ones it is written once the outcome is known,
      // and the append mode is not touched.
      const auto events = world.ReportEvents();
      const auto& first = world.host.report().events().at(0);
      if (generation == 3) {
        EXPECT_EQ(events, (std::vector<std::string>{"User:Run Kovrin Test", "PauseAppendMode", "RestartAppendMode"}));
        // Property gives the value the step was written with, while status holds a later
        // correction, -1 meaning none. A failed run of generation 3 therefore shows "0" here and 1
        // on the next line.
        EXPECT_EQ(*first.Property(L"Status"), L"0") << "written before the run";
        EXPECT_EQ(first.status, c.expected == 0 ? -1 : 1) << "corrected once the outcome is known";
      } else {
        std::vector<std::string> expected = {"User:Run Kovrin Test"};
        // Only generation 2 adds this second event; generation 1 reports the step alone.
        if (generation == 2) expected.push_back("User:Incompatible Report Version");
        EXPECT_EQ(events, expected);
        EXPECT_EQ(*first.Property(L"Status"), c.expected == 0 ? L"0" : L"1") << "written with the outcome";
      }
    }
  }
}

TEST(TestRun, StartRefusedAsCompiledModule) {
  for (int generation : {3, 2, 1}) {
    SCOPED_TRACE(testing::Message() << "generation " << generation);
    RunWorld world(generation);
    world.runner->state().options[L"mismatch_break"] = L"on";
    // The call itself succeeds with S_OK and the refusal is in the runner's return code, so an
    // engine that looked at the HRESULT alone would start polling. The code is handed on as the
    // result, next to E_FAIL.
    world.runner->SetResult(generation == 1 ? "RunOpenTest" : "RunOpenTestEx", S_OK, -10450);
    RunOutcome outcome = world.RunEx(world.testFolder.path(), -1, 0);
    EXPECT_EQ(outcome.hr, E_FAIL);
    EXPECT_EQ(outcome.result, -10450);
    EXPECT_EQ(outcome.description, LoadText(IDS_MODULE_IS_NOT_A_TEST));
    EXPECT_EQ(world.runner->state().options[L"mismatch_break"], L"on") << "restored";
    EXPECT_EQ(world.runner->log().Count("GetRunnerStatus"), 1u) << "only the readiness check, no polling";
    // Generation 3 has written its step before the start, so a refused start must mark it failed
    // and resume the append mode. The older generations write after a run, and here there was
    // none.
    if (generation == 3) {
      EXPECT_EQ(world.ReportEvents(),
                (std::vector<std::string>{"User:Run Kovrin Test", "PauseAppendMode", "RestartAppendMode"}));
      EXPECT_EQ(world.host.report().events().front().status, 1);
    } else {
      EXPECT_TRUE(world.ReportEvents().empty());
    }
  }
}

TEST(TestRun, NoRunnerReportsMessage111) {
  standins::VirtualClock clock;
  standins::StandinHost host;
  ComPtr<KELTest> engine;
  ASSERT_EQ(CreateComObject<RunProbe>(nullptr, IID_KELTest, engine.receive_void()), S_OK);
  Bstr path(L"C:\\Work\\Login");
  // A value that no outcome in these tests uses, so that a write to the result on failure would
  // show.
  int result = 77;
  EXPECT_EQ(engine->RunTestEx(path.get(), -1, 0, nullptr, &result), E_FAIL);
  EXPECT_EQ(TakeErrorDescription(), LoadText(IDS_CANNOT_START_KOVRIN));
  EXPECT_EQ(result, 77) << "untouched";
  EXPECT_EQ(engine->RunTestEx(path.get(), -1, 0, nullptr, nullptr), E_POINTER);
}

// A runner that goes away in the middle of a run must not keep the host waiting: a status
// query that says so ends the run at once. Any other failing query is asked again for 10 s,
// or the launch time-out when that is longer; then the run is given up and aborted. A poll
// fails when any of its queries fails: the run's status, or either query of the check whether
// a logically running test is halted (only an answered "READY" and then an answered
// "LOGICAL_RUNNING" mean halted).
TEST(TestRun, FailingStatusPollsAreRetriedUnlessTheRunnerIsGone) {
  enum Query { kPoll, kHaltApplication, kHaltRun };  // which query of a poll fails
  struct Case {
    const char* name;
    long launchTimeout;
    HRESULT failure;  // S_OK: answered without text
    int failingPolls;  // then the run ends; -1: never
    HRESULT hr;
    int result;
    uint32_t minMs, maxMs;  // virtual time from the first failed poll to the end
    Query query;
  } cases[] = {
      {"disconnected", 10, RPC_E_DISCONNECTED, -1, RPC_E_DISCONNECTED, -2, 0, 0, kPoll},
      {"server unavailable", 10, HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE), -1,
       HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE), -2, 0, 0, kPoll},
      {"object not connected", 0, CO_E_OBJNOTCONNECTED, -1, CO_E_OBJNOTCONNECTED, -2, 0, 0, kPoll},
      {"call in flight when the server ended", 10, HRESULT_FROM_WIN32(RPC_S_CALL_FAILED), -1,
       HRESULT_FROM_WIN32(RPC_S_CALL_FAILED), -2, 0, 0, kPoll},
      {"server died", 10, RPC_E_SERVER_DIED, -1, RPC_E_SERVER_DIED, -2, 0, 0, kPoll},
      {"keeps failing, launch time-out 10 s", 10, E_FAIL, -1, E_FAIL, -2, 10 * 1000, 10 * 1000 + 500, kPoll},
      {"keeps failing, launch time-out 0", 0, E_FAIL, -1, E_FAIL, -2, 10 * 1000, 10 * 1000 + 500, kPoll},
      {"keeps raising, launch time-out 30 s", 30, RPC_E_SERVERFAULT, -1, RPC_E_SERVERFAULT, -2, 30 * 1000,
       30 * 1000 + 500, kPoll},
      {"four failing polls, launch time-out 0", 0, E_FAIL, 4, S_OK, 0, 4 * 500, 4 * 500 + 500, kPoll},
      {"failing for 9.5 s, launch time-out 0", 0, RPC_E_SERVERFAULT, 20, S_OK, 0, 20 * 500, 20 * 500 + 500, kPoll},
      {"halt check's application query keeps failing", 10, E_FAIL, -1, E_FAIL, -2, 10 * 1000, 10 * 1000 + 500,
       kHaltApplication},
      {"halt check's application query rejected four times", 0, RPC_E_CALL_REJECTED, 4, S_OK, 0, 4 * 500, 4 * 500 + 500,
       kHaltApplication},
      {"halt check's application query finds the server died", 10, RPC_E_SERVER_DIED_DNE, -1, RPC_E_SERVER_DIED_DNE, -2,
       0, 0, kHaltApplication},
      {"halt check's application query answers no text", 0, S_OK, 4, S_OK, 0, 4 * 500, 4 * 500 + 500,
       kHaltApplication},
      {"halt check's run query keeps raising", 0, RPC_E_SERVERFAULT, -1, RPC_E_SERVERFAULT, -2, 10 * 1000,
       10 * 1000 + 500, kHaltRun},
      {"halt check's run query failing four times", 0, E_FAIL, 4, S_OK, 0, 4 * 500, 4 * 500 + 500, kHaltRun},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunWorld world(3);
    world.host.options().SetLong(L"KovrinLaunchTimeoutSec", c.launchTimeout);
    // Reattach so that the new launch time-out is read.
    ComPtr<IObjectRackClient> client;
    world.engine.query(IID_IObjectRackClient, &client);
    client->SetRack(world.host.rack_unknown());
    world.runner->state().status_script[3] = {std::wstring(L"LOGICAL_RUNNING")};
    uint32_t failedAt = 0;
    int polls = 0;
    bool haltCheck = false;  // the poll's application query answered READY: its run query follows
    world.runner->OnCall("GetRunnerStatus", [&](const standins::Call& call) {
      const bool run = call.args.at(0) == L"3";
      Query query = kPoll;
      if (run) {
        query = std::exchange(haltCheck, false) ? kHaltRun : kPoll;
        if (query == kPoll) ++polls;
      } else if (polls > 0) {
        query = kHaltApplication;
      }
      const bool failingNow = polls >= 3 && (c.failingPolls < 0 || polls < 3 + c.failingPolls);
      const bool fail = failingNow && query == c.query;
      // The application is busy while the test runs, but idle while the halt check's run
      // query is to fail.
      if (query == kHaltApplication) {
        const bool idle = failingNow && c.query == kHaltRun;
        world.runner->state().status[1] = idle ? L"READY" : L"BUSY";
        haltCheck = idle && !fail;
        world.runner->state().status_script[1].clear();
        if (fail && c.failure == S_OK) world.runner->state().status_script[1] = {std::nullopt};
      }
      if (fail && failedAt == 0) failedAt = world.clock.TickCount();
      world.runner->SetResult("GetRunnerStatus", fail ? c.failure : S_OK);
      if (c.failingPolls >= 0 && polls == 3 + c.failingPolls && query == kPoll) {
        world.runner->state().status_script[3] = {std::wstring(L"END_OF_TEST")};
      }
    });
    RunOutcome outcome = world.RunEx(world.testFolder.path(), -1, 0);
    EXPECT_EQ(outcome.hr, c.hr);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_GT(failedAt, 0u);
    const uint32_t took = world.clock.TickCount() - failedAt;
    EXPECT_GE(took, c.minMs);
    EXPECT_LE(took, c.maxMs);
    EXPECT_EQ(world.ReportEvents(),
              (std::vector<std::string>{"User:Run Kovrin Test", "PauseAppendMode", "RestartAppendMode"}));
    if (c.hr == S_OK) {
      EXPECT_EQ(world.host.report().events().front().status, -1) << "a passed run keeps its status";
      EXPECT_EQ(world.runner->log().Count("AbortRun"), 0u);
      continue;
    }
    EXPECT_EQ(outcome.description, LoadText(IDS_TEST_RUN_FAILED));
    EXPECT_EQ(world.host.report().events().front().status, 1);
    // Given up: the runner is asked to abort the run, also one that said it is gone (should
    // it be there after all, the test does not run on for no one).
    EXPECT_EQ(world.runner->log().Count("AbortRun"), 1u);
  }
}

// A runner that went away is of no use to later runs: the engine lets it go and the next run
// (or call) connects to a new one, which is launched as needed.
TEST(TestRun, RunnerThatWentAwayIsCreatedAgainForTheNextRun) {
  for (bool call : {false, true}) {
    SCOPED_TRACE(call ? "then a call" : "then a run");
    RunWorld world(3);
    world.runner->state().status_script[3] = {std::wstring(L"LOGICAL_RUNNING")};
    // Its process ends while the run is polled: every call from then on says so.
    world.runner->OnCall("GetRunnerStatus", [&](const standins::Call& c) {
      if (c.args.at(0) == L"3") world.runner->AnswerEveryCallWith(HRESULT_FROM_WIN32(RPC_S_CALL_FAILED));
    });
    const size_t created = world.registration().factory_log().Count("CreateInstance");
    EXPECT_EQ(world.RunEx(world.testFolder.path(), -1, 0).hr, HRESULT_FROM_WIN32(RPC_S_CALL_FAILED));
    EXPECT_FALSE(world.probe->hasRunner()) << "the runner that went away is let go";

    world.runner->OnCall("GetRunnerStatus", nullptr);
    world.runner->AnswerEveryCallWith(S_OK);
    world.runner->state().status_script.clear();
    const RunOutcome outcome = call ? world.CallEx(world.testFolder.path(), L"f") : world.RunEx(world.testFolder.path(), -1, 0);
    EXPECT_EQ(outcome.hr, S_OK) << std::string(outcome.description.begin(), outcome.description.end());
    EXPECT_EQ(world.registration().factory_log().Count("CreateInstance"), created + 1) << "a new runner object";
    EXPECT_TRUE(world.probe->hasRunner());
  }
}

TEST(TestRun, RunnerThatAnswersIsPolledWithoutLimit) {
  RunWorld world(2);
  // 400 polls at 500 ms are 200 s of virtual time. The retry limit applies to failing queries
  // only, so a runner that keeps answering is waited for however long the test takes.
  std::vector<std::optional<std::wstring>> script(400, std::wstring(L"LOGICAL_RUNNING"));
  script.push_back(std::wstring(L"END_OF_TEST"));
  world.runner->state().status_script[3] = script;
  world.runner->state().status_script[1] = {std::wstring(L"READY"), std::wstring(L"BUSY")};
  RunOutcome outcome = world.RunEx(world.testFolder.path(), -1, 0);
  EXPECT_EQ(outcome.hr, S_OK);
  EXPECT_EQ(outcome.result, 0);
  EXPECT_GE(world.clock.TickCount(), 400u * 500u) << "longer than any launch time-out";
}

TEST(TestRun, NullStatusCountsAsStopped) {
  RunWorld world(2);
  // An empty optional makes the query succeed without a text. Unlike a failing query it is not
  // retried: the run ends as stopped, with S_OK and no abort.
  world.runner->state().status_script[3] = {std::wstring(L"LOGICAL_RUNNING"), std::nullopt};
  world.runner->state().status_script[1] = {std::wstring(L"READY"), std::wstring(L"BUSY")};
  RunOutcome outcome = world.RunEx(world.testFolder.path(), -1, 0);
  EXPECT_EQ(outcome.hr, S_OK);
  EXPECT_EQ(outcome.result, -2);
  EXPECT_EQ(world.runner->log().Count("AbortRun"), 0u);
}

}  // namespace
}  // namespace pontis::test
