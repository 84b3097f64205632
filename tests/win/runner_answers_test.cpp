// The runner-answer sweep: each runner call of a run (generations 1 to 3, a file-system and an
// Archeon test; the runner closed afterwards or not) and of a function call answers, in turn,
// with each class of answer: every code that says the runner is gone (the runner then answers
// so from there on, as one whose process ended does), a fault inside the runner
// (RPC_E_SERVERFAULT), a refused call (RPC_E_CALL_REJECTED), E_FAIL, a return code other than
// 0, and a "gone" answer with normal answers after it. In every case:
//   - a test the runner has started is never left running without AbortRun;
//   - a runner that answers is never dropped, and one whose latest answer said "gone" is (a
//     gone runner is not healed: the next operation is served by the new one);
//   - a runner gone before anything of the operation reached it (at its first call, or when
//     closed for the add-ins of the test) is replaced and the operation succeeds in the new one;
//   - a dropped runner's hold is not released again, and each runner gets back every
//     reference the engine took; the hold on a runner kept is released once, with the engine;
//   - every failure carries a message or the runner's own HRESULT, but for the failures the
//     engine reports without a message by design (kAnswersWithoutMessage);
//   - the next operation works.
// On the in-process stand-in and the virtual clock.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "frame/resource.h"
#include "support/module.h"
#include "tests/win/run_world.h"

namespace pontis::test {
namespace {

using standins::StandinRunner;

std::string Narrow(const std::wstring& text) { return standins::Utf8(text); }

struct AnswerClass {
  const char* name;
  HRESULT hr;
  long rc;
  bool gone;      // hr says the runner is gone
  bool persists;  // every later call answers the same
};

const AnswerClass kAnswerClasses[] = {
    {"RPC_E_DISCONNECTED", RPC_E_DISCONNECTED, 0, true, true},
    {"RPC_E_SERVER_DIED", RPC_E_SERVER_DIED, 0, true, true},
    {"RPC_E_SERVER_DIED_DNE", RPC_E_SERVER_DIED_DNE, 0, true, true},
    {"RPC_S_SERVER_UNAVAILABLE", HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE), 0, true, true},
    {"RPC_S_CALL_FAILED", HRESULT_FROM_WIN32(RPC_S_CALL_FAILED), 0, true, true},
    {"RPC_S_CALL_FAILED_DNE", HRESULT_FROM_WIN32(RPC_S_CALL_FAILED_DNE), 0, true, true},
    {"CO_E_OBJNOTCONNECTED", CO_E_OBJNOTCONNECTED, 0, true, true},
    {"RPC_E_SERVERFAULT", RPC_E_SERVERFAULT, 0, false, false},
    {"RPC_E_CALL_REJECTED", RPC_E_CALL_REJECTED, 0, false, false},
    {"E_FAIL", E_FAIL, 0, false, false},
    {"return code -3", S_OK, -3, false, false},
    {"CO_E_OBJNOTCONNECTED, then normal answers", CO_E_OBJNOTCONNECTED, 0, true, false},
    {"RPC_S_CALL_FAILED, then normal answers", HRESULT_FROM_WIN32(RPC_S_CALL_FAILED), 0, true, false},
};

// The runner operations that answer with a return code besides their HRESULT.
bool HasReturnCode(const std::string& op) {
  static const std::set<std::string> withoutCode = {"IsStarting",        "ReleaseRunner", "GetRunnerStatus",
                                                    "GetRunnerWindow",   "LaunchRunner",  "GetTestParams",
                                                    "GetFunctionParams", "GetHomeFolder"};
  return withoutCode.count(op) == 0;
}

struct Scenario {
  const char* name;
  int generation;
  bool archeon;
  bool call;      // a function call instead of a run
  bool launched;  // the runner is not running: the engine launches it
  bool reopened;  // the runner is up without the add-in the test needs: the engine reopens it
  bool close = false;  // the runner is closed after the run or call
  bool idle = false;   // the application is READY while the test runs: the halt check asks twice
};

const Scenario kScenarios[] = {
    {"run, generation 3, file system, the runner launched", 3, false, false, true, false},
    {"run, generation 3, file system, the runner reopened for an add-in", 3, false, false, false, true},
    {"run, generation 3, Archeon", 3, true, false, false, false},
    {"run, generation 2, file system", 2, false, false, false, false},
    {"run, generation 2, Archeon", 2, true, false, false, false},
    {"run, generation 1, file system", 1, false, false, false, false},
    {"run, generation 1, Archeon", 1, true, false, false, false},
    {"call, generation 3, the runner launched", 3, false, true, true, false},
    {"call, generation 1", 1, false, true, false, false},
    {"call, generation 2", 2, false, true, false, false},
    {"run, generation 3, the runner launched and closed afterwards", 3, false, false, true, false, true},
    {"run, generation 1, the runner launched and closed afterwards", 1, false, false, true, false, true},
    {"call, generation 3, the runner launched and closed afterwards", 3, false, true, true, false, true},
    {"run, generation 3, the application idle while the test runs", 3, false, false, false, false, false, true},
};

constexpr wchar_t kArcheonTest[] = L"Subject\\Tests\\Login";

// The failures the engine reports with neither a message nor the runner's HRESULT, as its
// rules for a run and a call say: the opening of a file-system test refused; a results location or Archeon run refused
// otherwise than with -10001 or -10002 (the runner's code is in pnRes); a module the runner
// does not load and names no error for; and a function call failing otherwise than with -1,
// whose ended report step carries message 168. The case's answers show which: a call of one
// of these operations that failed.
const char* const kAnswersWithoutMessage[] = {"OpenTest",          "SetResultsLocation", "SetArcheonRun",
                                              "SetArcheonRunEx",   "LoadModule",         "LoadModuleEx",
                                              "CallModuleFunction"};

// One call as the runner answered it.
struct Answered {
  std::string op;
  std::vector<std::wstring> args;
  HRESULT hr;
  long rc;
  // What a status query that succeeded answered (itself null for no text at all).
  std::optional<std::optional<std::wstring>> status;
};

bool FailsWithoutMessageByDesign(const std::vector<Answered>& answers) {
  return std::any_of(answers.begin(), answers.end(), [](const Answered& a) {
    return (FAILED(a.hr) || a.rc != 0) &&
           std::any_of(std::begin(kAnswersWithoutMessage), std::end(kAnswersWithoutMessage),
                       [&](const char* op) { return a.op == op; });
  });
}

// Statuses, add-ins and answers of a runner for the scenario; launched and reopened only at
// the start.
void PlayScenario(StandinRunner& runner, const Scenario& scenario, bool start) {
  runner.state().status_script[3] = {std::wstring(L"LOGICAL_RUNNING"), std::wstring(L"LOGICAL_RUNNING"),
                                     std::wstring(L"END_OF_TEST")};
  // The application is READY until a test is started, then BUSY.
  runner.state().status[1] = L"READY";
  const auto busy = [&runner](const standins::Call&) { runner.state().status[1] = L"BUSY"; };
  runner.OnCall("RunOpenTestEx", busy);
  runner.OnCall("RunOpenTest", busy);
  runner.state().function_value = L"42";
  if (scenario.idle) {
    runner.state().status_script[3] = {std::wstring(L"LOGICAL_RUNNING"), std::wstring(L"END_OF_TEST")};
    runner.OnCall("RunOpenTestEx", nullptr);
    runner.OnCall("RunOpenTest", nullptr);
  }
  if (!start) return;
  if (scenario.launched) {
    runner.SetAppRunning(false);
    runner.state().starting_polls = 1;
  }
  if (scenario.reopened) {
    runner.state().loaded_addins = L"Java";
    runner.state().test_addins = L"Web";
  }
}

// Makes the runner's call at position (from 1) answer as the class says, and records every
// answer.
void InjectAt(StandinRunner& runner, size_t position, const AnswerClass& answer, std::vector<Answered>* answers) {
  runner.OnAnyCall([&runner, position, answer, answers](const standins::Call& call) {
    const size_t n = answers->size() + 1;
    const bool injected = n == position || (answer.persists && n > position);
    const HRESULT hr = injected ? answer.hr : S_OK;
    const long rc = injected ? answer.rc : 0;
    runner.SetResult(call.op, hr, rc);
    std::optional<std::optional<std::wstring>> status;
    if (call.op == "GetRunnerStatus" && SUCCEEDED(hr)) {
      // What the query will answer (the kind's script, ahead of the fixed status).
      const long kind = std::wcstol(call.args.at(0).c_str(), nullptr, 10);
      const auto& script = runner.state().status_script[kind];
      if (!script.empty()) {
        status = script.front();
      } else {
        status = runner.state().status[kind];
      }
    }
    answers->push_back({call.op, call.args, hr, rc, status});
  });
}

RunOutcome Operate(RunWorld& world, const Scenario& scenario) {
  const BOOL close = scenario.close ? -1 : 0;
  if (scenario.call) {
    const CallOutcome call = world.CallFuncEx(world.testFolder.path(), L"f", 0, close, {});
    RunOutcome outcome;
    outcome.hr = call.hr;
    outcome.description = call.description;
    return outcome;
  }
  return world.RunEx(scenario.archeon ? std::wstring(kArcheonTest) : world.testFolder.path(), 0, close);
}

// The runner calls of the scenario answered normally, by operation name.
std::vector<std::string> PlainCalls(RunWorld& world, const Scenario& scenario) {
  world.runner->ResetScenario();
  world.runner->set_generation(scenario.generation);
  PlayScenario(*world.runner.get(), scenario, true);
  world.HandOut(world.runner);
  world.NewEngine();
  const RunOutcome outcome = Operate(world, scenario);
  EXPECT_EQ(outcome.hr, S_OK) << scenario.name << ": " << Narrow(outcome.description);
  // The calls of the operation alone: read before the engine goes, which releases the runner.
  std::vector<std::string> ops = world.runner->log().Ops();
  world.DropEngine();
  return ops;
}

int g_cases = 0;
DWORD g_sweepMs = 0;

class SweepFigures : public testing::Environment {
 public:
  void TearDown() override {
    if (g_cases > 0) std::printf("runner-answer sweep: %d cases in %lu ms\n", g_cases, g_sweepMs);
  }
};
testing::Environment* const g_figures = testing::AddGlobalTestEnvironment(new SweepFigures);

// One case: the scenario's call at position answers as the class says.
void SweepCase(RunWorld& world, const Scenario& scenario, size_t position, const AnswerClass& answer,
               const std::string& label) {
  ++g_cases;
  StandinRunner& runner = *world.runner.get();
  runner.ResetScenario();
  runner.set_generation(scenario.generation);
  PlayScenario(runner, scenario, true);
  const long runnerReferences = world.registration().OthersReferences(runner);
  world.HandOut(world.runner);
  world.NewEngine();
  // A runner made in place of this one answers normally.
  ComPtr<StandinRunner> next = world.NextRunner(scenario.generation);
  PlayScenario(*next.get(), scenario, true);
  std::vector<Answered> answers;
  InjectAt(runner, position, answer, &answers);

  const RunOutcome outcome = Operate(world, scenario);
  const bool replaced = !world.probe->hasRunner() ||
                        world.probe->runner() != static_cast<const IUnknown*>(static_cast<IRunnerAutomation*>(&runner));

  // A test the runner started is not left running: it ended, or was aborted. A runner that
  // went away for good took its test with it.
  const auto start = std::find_if(answers.begin(), answers.end(), [](const Answered& a) {
    return (a.op == "RunOpenTestEx" || a.op == "RunOpenTest") && a.hr == S_OK && a.rc == 0;
  });
  if (start != answers.end() && !answer.persists) {
    const bool ended = std::any_of(start, answers.end(), [](const Answered& a) {
      return a.op == "GetRunnerStatus" && a.args.at(0) == L"3" && a.status &&
             (!*a.status || **a.status == L"END_OF_TEST" || **a.status == L"STOPPED");
    });
    const bool aborted = std::any_of(start, answers.end(), [](const Answered& a) { return a.op == "AbortRun"; });
    EXPECT_TRUE(ended || aborted) << label << ": the test was left running";
  }
  // Only a runner whose latest answer said it is gone is dropped, and such a runner is.
  if (replaced) {
    ASSERT_FALSE(answers.empty()) << label;
    EXPECT_TRUE(answer.gone && answers.back().hr == answer.hr)
        << label << ": a runner that answered " << answers.back().op << " was dropped";
  }
  if (answer.gone && answer.persists) {
    EXPECT_TRUE(replaced) << label << ": a runner that says it is gone was kept";
  }
  // Gone before anything of the operation reached it (its first call, or its close for the
  // add-ins of the test): a new runner takes its place and the operation goes on there.
  const std::string& op = answers.at(position - 1).op;
  if (answer.gone && (position == 1 || (scenario.reopened && op == "CloseRunner"))) {
    EXPECT_EQ(outcome.hr, S_OK) << label << ": not served by a new runner, " << Narrow(outcome.description);
  }
  // Every failure explains itself.
  if (FAILED(outcome.hr)) {
    const bool byDesign = FailsWithoutMessageByDesign(answers);
    std::string after;
    for (size_t i = position - 1; i < answers.size(); ++i) after += " " + answers[i].op;
    EXPECT_TRUE(!outcome.description.empty() || outcome.hr == answer.hr || byDesign)
        << label << ": failed with 0x" << std::hex << outcome.hr << " and no message; calls from there:" << after;
  }

  // The next operation works, in the runner kept or in the one that took its place. A runner
  // gone for good stays gone: the next operation must be served by the new one.
  const size_t releasesOfDropped = runner.log().Count("ReleaseRunner");
  if (!(answer.gone && answer.persists)) {
    runner.OnAnyCall(nullptr);
    runner.AnswerEveryCallWith(S_OK);
  }
  PlayScenario(runner, scenario, false);
  PlayScenario(*next.get(), scenario, false);
  const RunOutcome again = Operate(world, scenario);
  EXPECT_EQ(again.hr, S_OK) << label << ": the next operation, " << Narrow(again.description);
  if (!scenario.call) {
    EXPECT_EQ(again.result, 0) << label << ": the next operation";
  }
  if (answer.gone && answer.persists) {
    EXPECT_EQ(world.probe->runner(), static_cast<const IUnknown*>(static_cast<IRunnerAutomation*>(next.get())))
        << label << ": the next operation was not served by the new runner";
  }

  // The engine lets go: the hold on the runner it holds is released once, and every runner
  // gets its references back.
  StandinRunner& holder =
      world.probe->runner() == static_cast<const IUnknown*>(static_cast<IRunnerAutomation*>(next.get())) ? *next.get()
                                                                                                         : runner;
  const bool held = world.probe->runnerStarted();
  const size_t releases = holder.log().Count("ReleaseRunner");
  world.DropEngine();
  EXPECT_EQ(holder.log().Count("ReleaseRunner"), releases + (held ? 1u : 0u)) << label << ": released once";
  if (replaced) {
    EXPECT_EQ(runner.log().Count("ReleaseRunner"), releasesOfDropped) << label << ": a dropped runner released again";
  }
  EXPECT_EQ(world.registration().OthersReferences(runner), runnerReferences) << label;
  EXPECT_EQ(world.registration().OthersReferences(*next.get()), 1) << label << ": the new runner's, the test's own";
}

TEST(RunnerAnswerSweep, EveryCallOfARunAndACallAnswersEachClassInTurn) {
  const DWORD started = GetTickCount();
  for (const Scenario& scenario : kScenarios) {
    RunWorld world(scenario.generation);
    world.DropEngine();
    auto& archeon = world.host.archeon().state();
    archeon.connected = 1;
    archeon.server = L"srv";
    archeon.project = L"Proj";
    archeon.user = L"alice";
    archeon.test_ids[kArcheonTest] = 5;

    const std::vector<std::string> calls = PlainCalls(world, scenario);
    ASSERT_FALSE(calls.empty()) << scenario.name;
    for (size_t position = 1; position <= calls.size(); ++position) {
      for (const AnswerClass& answer : kAnswerClasses) {
        if (SUCCEEDED(answer.hr) && !HasReturnCode(calls[position - 1])) continue;
        const std::string label = std::string(scenario.name) + ", call " + std::to_string(position) + " (" +
                                  calls[position - 1] + ") answers " + answer.name;
        SCOPED_TRACE(label);
        SweepCase(world, scenario, position, answer, label);
        if (HasFatalFailure()) return;
      }
    }
  }
  g_sweepMs += GetTickCount() - started;
}

}  // namespace
}  // namespace pontis::test
