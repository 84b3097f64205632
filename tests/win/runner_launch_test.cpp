// Bringing the runner up before a test run: a ready runner reused as it is, the launch with
// its command line and the two waits bounded by the launch time-out, the add-in comparison
// that reopens the runner, and the runner's connection to Archeon. All waits pass on the
// virtual clock; the runner's main window is a real window and needs a display.

#include <windows.h>

#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "frame/resource.h"
#include "support/module.h"
#include "support/scrambled_text.h"
#include "tests/win/run_world.h"

namespace pontis::test {
namespace {

using standins::Call;
using standins::StandinRunner;

const std::wstring kBaseLine = L"-addins_select_timeout 0 -dont_show_welcome -silent_init";
const wchar_t kArcheonTest[] = L"Subject\\Tests\\Login";

const std::vector<std::string> kLaunchOps = {"GetTestAddins", "GetLoadedAddins", "CloseRunner",  "ReleaseRunner",
                                             "LaunchRunner",  "IsStarting",      "SetCallTimeout"};

std::string Utf8(const std::wstring& text) { return standins::Utf8(text); }

// The time-outs are read when the engine is attached, so a changed option needs a new
// attachment.
void Reattach(RunWorld& world) {
  ComPtr<IObjectRackClient> client;
  ASSERT_EQ(world.engine.query(IID_IObjectRackClient, &client), S_OK);
  ASSERT_EQ(client->SetRack(world.host.rack_unknown()), S_OK);
}

std::vector<std::wstring> ArgsOfEach(const StandinRunner& runner, const std::string& op, size_t arg = 0) {
  std::vector<std::wstring> args;
  for (const Call& call : runner.log().calls()) {
    if (call.op == op) args.push_back(call.args.at(arg));
  }
  return args;
}

std::vector<std::wstring> Launches(const StandinRunner& runner) { return ArgsOfEach(runner, "LaunchRunner"); }

TEST(RunnerLaunch, ReadyRunnerIsUsedWithoutLaunchOrCallTimeout) {
  for (int generation : {3, 2, 1}) {
    SCOPED_TRACE(testing::Message() << "generation " << generation);
    RunWorld world(generation);
    world.runner->state().loaded_addins = L"WEB";
    world.runner->state().test_addins = L"WEB";
    for (const char* op : {"LaunchRunner", "IsStarting", "SetCallTimeout", "CloseRunner"}) world.runner->Forbid(op);
    if (generation == 1) world.runner->Forbid("GetTestAddins");

    const RunOutcome outcome = world.RunEx(world.testFolder.path(), -1, 0);
    EXPECT_EQ(outcome.hr, S_OK) << Utf8(outcome.description);
    EXPECT_EQ(outcome.result, 0);
    // The add-ins are still compared: asked before (generation 3) and after the readiness check.
    std::vector<std::string> expected;
    if (generation == 3) expected.push_back("GetTestAddins");
    expected.push_back("GetLoadedAddins");
    if (generation >= 2) expected.push_back("GetTestAddins");
    EXPECT_EQ(world.RunnerOps(kLaunchOps), expected);
    EXPECT_EQ(world.clock.sleeps(), 0u);
    EXPECT_FALSE(world.probe->runnerStarted());
  }
}

struct LaunchCase {
  const char* name;
  int generation;
  const wchar_t* extra;  // SetCommandLineParameters; null: not called
  BOOL minimized;
  const wchar_t* testAddins;
  std::vector<std::wstring> launches;
};

TEST(RunnerLaunch, LaunchesWithTheCommandLineAndWaitsForStartAndReadiness) {
  const LaunchCase cases[] = {
      {"generation 3 minimized, no add-ins", 3, nullptr, -1, L"", {kBaseLine + L" -start_minimized on"}},
      {"extra parameters first, add-ins as given", 3, L"-x 1", 0, L"WEB,ActiveX",
       {L"-x 1 " + kBaseLine + L" -addins WEB,ActiveX"}},
      {"empty extra parameters leave one blank; 1 is not minimized", 3, L"", 1, L"", {L" " + kBaseLine}},
      // A generation-2 runner is asked for the add-ins only once it is up, so it is started
      // without them and reopened with them.
      {"generation 2 reopens with the add-ins it lacks", 2, nullptr, -1, L"WEB",
       {kBaseLine + L" -start_minimized on", kBaseLine + L" -addins WEB -start_minimized on"}},
      {"generation 1: no add-ins, never minimized", 1, nullptr, -1, L"WEB", {kBaseLine}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const LaunchCase& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.name);
    RunWorld world(c.generation);
    world.host.options().SetLong(L"KovrinCallTimeoutSec", 30);
    Reattach(world);
    if (c.extra) {
      Bstr extra(c.extra);
      ASSERT_EQ(world.engine->SetCommandLineParameters(extra.get()), S_OK);
    }
    world.runner->SetAppRunning(false);
    world.runner->state().starting_polls = 2;  // IsStarting: 1, 1, then 0
    world.runner->state().test_addins = c.testAddins;
    if (c.generation == 1) world.runner->Forbid("GetTestAddins");

    const RunOutcome outcome = world.RunEx(world.testFolder.path(), c.minimized, 0);
    EXPECT_EQ(outcome.hr, S_OK) << Utf8(outcome.description);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(Launches(*world.runner.get()), c.launches);
    const size_t launches = c.launches.size();
    EXPECT_EQ(world.runner->log().Count("IsStarting"), 3 * launches);
    EXPECT_EQ(ArgsOfEach(*world.runner.get(), "SetCallTimeout"), std::vector<std::wstring>(launches, L"30000"));
    // Per launch two 1 s sleeps between the start polls and one before READY; a reopening
    // also waits 5 s after closing.
    EXPECT_EQ(world.clock.slept(), launches * 3000u + (launches - 1) * 5000u);
    EXPECT_EQ(world.runner->log().Count("CloseRunner"), launches - 1);
    EXPECT_TRUE(world.probe->runnerStarted());
  }
}

// The runner takes its call time-out as a 32-bit count of milliseconds: large settings are
// held to that range instead of wrapping.
TEST(RunnerLaunch, CallTimeoutIsHandedInMillisecondsWithinTheRunnersRange) {
  const struct {
    long seconds;
    const wchar_t* handed;
  } cases[] = {
      {30, L"30000"},
      {2147483, L"2147483000"},
      {2147484, L"2147483647"},
      {3000000, L"2147483647"},
      {-3000000, L"-2147483648"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.seconds << " s");
    RunWorld world(3);
    world.host.options().SetLong(L"KovrinCallTimeoutSec", c.seconds);
    Reattach(world);
    world.runner->SetAppRunning(false);
    const RunOutcome outcome = world.RunEx(world.testFolder.path(), 0, 0);
    EXPECT_EQ(outcome.hr, S_OK) << Utf8(outcome.description);
    EXPECT_EQ(ArgsOfEach(*world.runner.get(), "SetCallTimeout"), std::vector<std::wstring>{c.handed});
  }
}

TEST(RunnerLaunch, ExistingWindowWithoutStatusIsWaitedForThenReleased) {
  struct Case {
    BOOL close;
    long stillHeld;
    size_t releasesAfterRun;
    size_t releasesAfterEnd;
  } cases[] = {
      {0, 0, 0, 1},   // released when the engine goes
      {-1, 0, 1, 1},  // released when closed; nothing left to release at the end
      {-1, 1, 1, 2},  // the runner is still held: released again at the end
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i);
    RunWorld world(2);
    world.runner->SetWindowShown(true);
    ASSERT_NE(world.runner->main_window(), nullptr) << "the runner's window needs a display";
    world.runner->state().status_script[1] = {std::wstring(), std::wstring(), std::wstring(L"READY")};
    world.runner->state().still_held = c.stillHeld;
    world.runner->Forbid("LaunchRunner");

    const RunOutcome outcome = world.RunEx(world.testFolder.path(), -1, c.close);
    EXPECT_EQ(outcome.hr, S_OK) << Utf8(outcome.description);
    EXPECT_EQ(world.runner->log().Count("IsStarting"), 1u);
    EXPECT_EQ(ArgsOfEach(*world.runner.get(), "SetCallTimeout"), std::vector<std::wstring>{L"600000"});
    // Two readiness rounds; closing adds its 5 s.
    EXPECT_EQ(world.clock.slept(), 2000u + (c.close ? 5000u : 0u));
    EXPECT_EQ(world.runner->log().Count("ReleaseRunner"), c.releasesAfterRun);
    world.probe = nullptr;
    world.engine.reset();
    EXPECT_EQ(world.runner->log().Count("ReleaseRunner"), c.releasesAfterEnd);
  }
}

// A status that is neither empty, READY nor BUSY: the runner is up and only waited for.
TEST(RunnerLaunch, OtherStatusIsWaitedForWithoutLaunch) {
  RunWorld world(2);
  world.runner->state().status_script[1] = {std::wstring(L"INITIALIZING"), std::wstring(L"INITIALIZING"),
                                            std::wstring(L"READY")};
  world.runner->Forbid("LaunchRunner");
  world.runner->Forbid("IsStarting");
  const RunOutcome outcome = world.RunEx(world.testFolder.path(), -1, 0);
  EXPECT_EQ(outcome.hr, S_OK) << Utf8(outcome.description);
  EXPECT_EQ(world.clock.slept(), 2000u);
  EXPECT_EQ(ArgsOfEach(*world.runner.get(), "SetCallTimeout"), std::vector<std::wstring>{L"600000"});
  EXPECT_FALSE(world.probe->runnerStarted()) << "neither launched nor waited for to start";
}

TEST(RunnerLaunch, BusyRunnerIsReportedAfterOneSecondWithoutLaunch) {
  RunWorld world(2);
  world.runner->state().status[1] = L"BUSY";
  const RunOutcome outcome = world.RunEx(world.testFolder.path(), -1, 0);
  EXPECT_EQ(outcome.hr, E_FAIL);
  EXPECT_EQ(outcome.description,
            L"Kovrin is currently performing another operation and therefore it cannot run the test. Wait for "
            L"Kovrin to complete the operation and click Retry.\n\nNote: If a dialog box is open in Kovrin, you "
            L"must close it.");
  EXPECT_EQ(outcome.result, 12345) << "untouched";
  EXPECT_EQ(world.runner->log().Ops(), (std::vector<std::string>{"GetRunnerStatus", "GetRunnerStatus"}));
  EXPECT_EQ(world.clock.sleeps(), 1u);
  EXPECT_EQ(world.clock.slept(), 1000u);
}

TEST(RunnerLaunch, LaunchTimeoutBoundsEachWait) {
  const std::wstring unableToStart = L"Unable to start Kovrin";
  const std::wstring busy = LoadText(IDS_KOVRIN_BUSY_RETRY);
  struct Case {
    const char* name;
    long timeout;
    std::function<void(StandinRunner&)> setup;
    HRESULT hr;
    std::wstring description;
    std::vector<std::string> ops;
    uint64_t slept;
  };
  const std::vector<Case> cases = {
      {"0: a runner that must be started fails after one start poll", 0,
       [](StandinRunner& r) { r.SetAppRunning(false); }, E_FAIL, unableToStart,
       {"GetRunnerStatus", "LaunchRunner", "IsStarting"}, 0},
      {"-5: a busy runner fails after one readiness poll", -5, [](StandinRunner& r) { r.state().status[1] = L"BUSY"; },
       E_FAIL, busy, {"GetRunnerStatus", "GetRunnerStatus"}, 1000},
      {"0: a ready runner is used", 0, [](StandinRunner&) {}, S_OK, L"", {"GetRunnerStatus"}, 0},
      {"3: never done starting", 3,
       [](StandinRunner& r) {
         r.SetAppRunning(false);
         r.state().starting = 1;
       },
       E_FAIL, unableToStart, {"GetRunnerStatus", "LaunchRunner", "IsStarting", "IsStarting", "IsStarting"}, 2000},
      {"3: started but never ready", 3,
       [](StandinRunner& r) {
         r.SetAppRunning(false);
         r.state().status_script[1] = {std::wstring()};
       },
       E_FAIL, unableToStart,
       {"GetRunnerStatus", "LaunchRunner", "IsStarting", "GetRunnerStatus", "GetRunnerStatus", "GetRunnerStatus"},
       3000},
      // The last poll within the time-out counts: a runner that answers then is used, so a
      // time-out of 1 can start a runner.
      {"1: started at the only start poll, ready at the only readiness poll", 1,
       [](StandinRunner& r) { r.SetAppRunning(false); }, S_OK, L"",
       {"GetRunnerStatus", "LaunchRunner", "IsStarting", "GetRunnerStatus"}, 1000},
      {"2: ready at the last readiness poll", 2,
       [](StandinRunner& r) {
         r.state().status_script[1] = {std::wstring(L"WAIT"), std::wstring(L"WAIT"), std::wstring(L"READY")};
       },
       S_OK, L"", {"GetRunnerStatus", "GetRunnerStatus", "GetRunnerStatus"}, 2000},
      {"2: started at the last start poll", 2,
       [](StandinRunner& r) {
         r.SetAppRunning(false);
         r.state().starting_polls = 1;
       },
       S_OK, L"", {"GetRunnerStatus", "LaunchRunner", "IsStarting", "IsStarting", "GetRunnerStatus"}, 2000},
      // A runner whose process went away once it had answered is not waited for to the end
      // of the time-out.
      {"5: gone while starting", 5,
       [](StandinRunner& r) {
         r.SetAppRunning(false);
         r.state().starting = 1;
         r.SetResult("IsStarting", HRESULT_FROM_WIN32(RPC_S_CALL_FAILED));
       },
       E_FAIL, unableToStart, {"GetRunnerStatus", "LaunchRunner", "IsStarting"}, 0},
      {"5: gone before it was ready", 5,
       [](StandinRunner& r) {
         r.SetAppRunning(false);
         r.state().status_script[1] = {std::wstring()};
         r.OnCall("LaunchRunner", [&r](const Call&) {
           r.SetResult("GetRunnerStatus", HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE));
         });
       },
       E_FAIL, unableToStart, {"GetRunnerStatus", "LaunchRunner", "IsStarting", "GetRunnerStatus"}, 1000},
      {"2: busy once started", 2,
       [](StandinRunner& r) {
         r.SetAppRunning(false);
         r.state().status[1] = L"BUSY";
       },
       E_FAIL, busy, {"GetRunnerStatus", "LaunchRunner", "IsStarting", "GetRunnerStatus"}, 1000},
  };
  const std::vector<std::string> waitOps = {"GetRunnerStatus", "LaunchRunner", "IsStarting"};
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.name);
    RunWorld world(2);
    world.host.options().SetLong(L"KovrinLaunchTimeoutSec", c.timeout);
    Reattach(world);
    c.setup(*world.runner.get());
    const RunOutcome outcome = world.RunEx(world.testFolder.path(), 0, 0);
    EXPECT_EQ(outcome.hr, c.hr);
    EXPECT_EQ(outcome.description, c.description);
    std::vector<std::string> ops = world.RunnerOps(waitOps);
    if (c.hr == S_OK) ops.resize(std::min(ops.size(), c.ops.size()));  // the run polls on
    EXPECT_EQ(ops, c.ops);
    EXPECT_EQ(world.clock.slept(), c.slept);
    if (FAILED(c.hr)) {
      // A failure leaves the runner as it is.
      EXPECT_EQ(world.runner->log().Count("CloseRunner"), 0u);
      EXPECT_EQ(world.runner->log().Count("SetCallTimeout"), 0u);
      EXPECT_EQ(world.runner->log().Count("OpenTest"), 0u);
    }
  }
}

// A failing runner call ends the preparation with its HRESULT and no message; only a runner
// that refused to close for a reopen is reported (message 112), since it stays up with add-ins
// the test cannot run with.
TEST(RunnerLaunch, FailingRunnerCallsEndThePreparation) {
  struct Case {
    const char* name;
    int generation;
    std::function<void(StandinRunner&)> setup;
    HRESULT hr;
    UINT message = 0;
  };
  const std::vector<Case> cases = {
      {"launch refused", 2,
       [](StandinRunner& r) {
         r.SetAppRunning(false);
         r.SetResult("LaunchRunner", E_ACCESSDENIED);
       },
       E_ACCESSDENIED},
      {"loaded add-ins unreadable", 2, [](StandinRunner& r) { r.SetResult("GetLoadedAddins", E_UNEXPECTED); },
       E_UNEXPECTED},
      {"required add-ins unreadable before the start", 3,
       [](StandinRunner& r) { r.SetResult("GetTestAddins", E_OUTOFMEMORY); }, E_OUTOFMEMORY},
      {"required add-ins unreadable once up", 2,
       [](StandinRunner& r) { r.SetResult("GetTestAddins", RPC_E_CALL_REJECTED); }, RPC_E_CALL_REJECTED},
      {"closing for a reopen refused", 3,
       [](StandinRunner& r) {
         r.state().loaded_addins = L"WEB";
         r.state().test_addins = L"JAVA";
         r.SetResult("CloseRunner", E_ABORT);
       },
       E_ABORT},
      // A runner that answers the close with a return code has not closed: it is not taken
      // for reopened (it would be found READY with the wrong add-ins).
      {"closing for a reopen answered with a return code", 3,
       [](StandinRunner& r) {
         r.state().loaded_addins = L"WEB";
         r.state().test_addins = L"JAVA";
         r.SetResult("CloseRunner", S_OK, -1);
       },
       E_FAIL, IDS_UNABLE_TO_START},
      // Only the HRESULT of the add-in query counts.
      {"required add-ins with a return code", 3,
       [](StandinRunner& r) {
         r.state().test_addins = L"";
         r.SetResult("GetTestAddins", S_OK, -1);
       },
       S_OK},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.name);
    RunWorld world(c.generation);
    c.setup(*world.runner.get());
    const RunOutcome outcome = world.RunEx(world.testFolder.path(), 0, 0);
    EXPECT_EQ(outcome.hr, c.hr);
    EXPECT_EQ(outcome.description, c.message ? LoadText(c.message) : L"");
    EXPECT_EQ(world.runner->log().Count("OpenTest"), c.hr == S_OK ? 1u : 0u);
  }
}

enum class Reopen { kNone, kLong1, kLong0, kShort1, kText1 };

struct AddinCase {
  const char* name;
  int generation;
  const wchar_t* loaded;
  const wchar_t* required;
  Reopen option;
  const wchar_t* relaunchAddins;  // the add-ins part of the relaunch; null: no reopening
};

TEST(RunnerLaunch, AddinsDecideWhetherTheRunnerIsReopened) {
  const AddinCase cases[] = {
      {"required add-in in lower case is loaded", 3, L"WEB,JAVA", L"web", Reopen::kNone, nullptr},
      {"extra add-in with the reopen option", 3, L"WEB,JAVA", L"web", Reopen::kLong1, L" -addins web"},
      {"extra add-in, 16-bit option", 2, L"WEB,JAVA", L"web", Reopen::kShort1, L" -addins web"},
      {"extra add-in, option 0", 3, L"WEB,JAVA", L"web", Reopen::kLong0, nullptr},
      {"extra add-in, option as text", 3, L"WEB,JAVA", L"web", Reopen::kText1, nullptr},
      {"missing add-in", 3, L"WEB", L"WEB,java", Reopen::kNone, L" -addins WEB,java"},
      {"blanks around the list, duplicates, empty tokens", 3, L"  web,WEB,,java ", L"JAVA,,web", Reopen::kLong1,
       nullptr},
      // Tokens are not trimmed one by one: " JAVA" is not "JAVA".
      {"blank after a comma is part of the token", 3, L"WEB, JAVA", L"JAVA", Reopen::kNone, L" -addins JAVA"},
      {"nothing required, generation 2", 2, L"WEB", L"", Reopen::kLong1, L" -addins none"},
      {"nothing required, generation 3", 3, L"WEB", L"", Reopen::kLong1, L" -addins none"},
      {"nothing required, nothing loaded", 3, L"", L"", Reopen::kLong1, nullptr},
      {"generation 1 never compares", 1, L"WEB", L"JAVA", Reopen::kLong1, nullptr},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const AddinCase& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.name);
    RunWorld world(c.generation);
    world.runner->state().loaded_addins = c.loaded;
    world.runner->state().test_addins = c.required;
    if (c.generation == 1) world.runner->Forbid("GetTestAddins");
    auto& options = world.host.options();
    switch (c.option) {
      case Reopen::kNone: break;
      case Reopen::kLong1: options.SetLong(L"ReopenKovrinIfExtraAddIn", 1); break;
      case Reopen::kLong0: options.SetLong(L"ReopenKovrinIfExtraAddIn", 0); break;
      case Reopen::kShort1: options.SetShort(L"ReopenKovrinIfExtraAddIn", 1); break;
      case Reopen::kText1: options.SetText(L"ReopenKovrinIfExtraAddIn", L"1"); break;
    }

    const RunOutcome outcome = world.RunEx(world.testFolder.path(), 0, 0);
    EXPECT_EQ(outcome.hr, S_OK) << Utf8(outcome.description);
    std::vector<std::string> expected;
    if (c.generation == 3) expected.push_back("GetTestAddins");
    expected.push_back("GetLoadedAddins");
    if (c.generation >= 2) expected.push_back("GetTestAddins");
    if (c.relaunchAddins) {
      // Closed (not started by the engine, so not released), relaunched, no second comparison.
      for (const char* op : {"CloseRunner", "LaunchRunner", "IsStarting", "SetCallTimeout"}) expected.push_back(op);
      EXPECT_EQ(Launches(*world.runner.get()), std::vector<std::wstring>{kBaseLine + c.relaunchAddins});
      EXPECT_EQ(world.clock.slept(), 5000u + 1000u);
    } else {
      EXPECT_EQ(world.clock.slept(), 0u);
    }
    EXPECT_EQ(world.RunnerOps(kLaunchOps), expected);
  }
}

// The effective connection: the script's values, or the host's own connection.
struct ConnectionCase {
  const char* name;
  std::vector<std::wstring> script;  // SetArcheonParams(server, domain, project, user, password); empty: not called
  bool hostConnected;
  std::vector<std::wstring> host;    // server, project, user, password, domain
  long connectRc;
  std::vector<std::wstring> expected;  // ConnectArcheon: server, database, user, password; empty: refused
};

TEST(RunnerLaunchArcheon, ConnectsWithTheScriptsOrTheHostsValues) {
  const std::string secret = "s3cret!";
  const std::wstring scrambled = [&] {
    const std::string text = ScrambleText(secret, 0x2468ACE1u);
    return std::wstring(text.begin(), text.end());
  }();
  const std::vector<std::wstring> host = {L"http://srv/", L"Proj", L"hostuser", L"hostpw", L""};
  const std::vector<ConnectionCase> cases = {
      {"no server and the host not connected", {}, false, host, 0, {}},
      {"host server without its final slash", {}, true, host, 0, {L"http://srv", L"Proj", L"hostuser", L"hostpw"}},
      {"host server: only the last of two backslashes dropped; domain", {}, true,
       {L"srv\\\\", L"Proj", L"u", L"pw", L"Dom"}, 0, {L"srv\\", L"Dom.Proj", L"u", L"pw"}},
      {"host password used as it comes", {}, true, {L"srv", L"Proj", L"u", scrambled, L""}, 0,
       {L"srv", L"Proj", L"u", scrambled}},
      {"script values, no domain", {L"S", L"", L"P", L"U", L"plain pw"}, false, host, 0, {L"S", L"P", L"U", L"plain pw"}},
      {"script values with domain", {L"S", L"D", L"P", L"U", L"pw"}, false, host, 0, {L"S", L"D.P", L"U", L"pw"}},
      {"script password scrambled", {L"S", L"", L"P", L"U", scrambled}, false, host, 0,
       {L"S", L"P", L"U", std::wstring(secret.begin(), secret.end())}},
      {"script without a server takes all of the host's connection", {L"", L"D", L"P2", L"U2", scrambled}, true, host,
       0, {L"http://srv", L"Proj", L"hostuser", L"hostpw"}},
      {"script password too short to be scrambled", {L"S", L"", L"P", L"U", L"c0ffee"}, false, host, 0,
       {L"S", L"P", L"U", L"c0ffee"}},
      {"script password outside the narrow code page",
       {L"S", L"", L"P", L"U", L"\x041F\x0430\x0440\x043E\x043B\x044C"}, false, host, 0,
       {L"S", L"P", L"U", L"\x041F\x0430\x0440\x043E\x043B\x044C"}},
      // Eight digits are the scrambled form of no text at all.
      {"script password of eight digits", {L"S", L"", L"P", L"U", L"20240101"}, false, host, 0,
       {L"S", L"P", L"U", L""}},
      {"connection refused by the runner", {L"S", L"", L"P", L"U", L"pw"}, false, host, -1, {}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const ConnectionCase& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.name);
    RunWorld world(3);
    if (!c.script.empty()) {
      Bstr server(c.script[0]), domain(c.script[1]), project(c.script[2]), user(c.script[3]), password(c.script[4]);
      ASSERT_EQ(world.engine->SetArcheonParams(server.get(), domain.get(), project.get(), user.get(), password.get()),
                S_OK);
    }
    auto& archeon = world.host.archeon().state();
    archeon.connected = c.hostConnected ? 1 : 0;
    archeon.server = c.host[0];
    archeon.project = c.host[1];
    archeon.user = c.host[2];
    archeon.password = c.host[3];
    archeon.domain = c.host[4];
    world.runner->SetResult("ConnectArcheon", S_OK, c.connectRc);

    const RunOutcome outcome = world.RunEx(kArcheonTest, 0, 0);
    if (c.expected.empty()) {
      EXPECT_EQ(outcome.hr, E_FAIL);
      EXPECT_EQ(outcome.description, L"Connect to Archeon and try again.");
      EXPECT_EQ(outcome.result, 12345) << "untouched";
      EXPECT_EQ(world.runner->log().Count("OpenArcheonTest"), 0u);
      EXPECT_EQ(world.runner->log().Count("ConnectArcheon"), c.connectRc ? 1u : 0u);
      continue;
    }
    EXPECT_EQ(outcome.hr, S_OK) << Utf8(outcome.description);
    std::vector<std::wstring> args = c.expected;
    args.push_back(L"");
    args.push_back(L"0");
    // Once when the runner is prepared, before the add-ins are asked again, and once more when
    // the test is opened.
    EXPECT_EQ(world.RunnerOps({"GetTestAddins", "GetLoadedAddins", "ConnectArcheon", "OpenArcheonTest"}),
              (std::vector<std::string>{"GetLoadedAddins", "ConnectArcheon", "GetTestAddins", "ConnectArcheon",
                                        "OpenArcheonTest"}));
    ASSERT_EQ(world.runner->log().Count("ConnectArcheon"), 2u);
    EXPECT_EQ(world.runner->log().Find("ConnectArcheon", 0)->args, args);
    EXPECT_EQ(world.runner->log().Find("ConnectArcheon", 1)->args, args);
  }
}

// Each run starts again from the script's values: the host's connection of an earlier run
// is not kept, and SetArcheonParams takes effect at the next run.
TEST(RunnerLaunchArcheon, ConnectionIsTakenAgainForEveryRun) {
  RunWorld world(3);
  auto& archeon = world.host.archeon().state();
  archeon.connected = 1;
  archeon.server = L"srv";
  archeon.project = L"Proj";
  EXPECT_EQ(world.RunEx(kArcheonTest, 0, 0).hr, S_OK);
  archeon.connected = 0;
  const RunOutcome second = world.RunEx(kArcheonTest, 0, 0);
  EXPECT_EQ(second.hr, E_FAIL);
  EXPECT_EQ(second.description, L"Connect to Archeon and try again.");
  Bstr server(L"S2"), domain(L""), project(L"P2"), user(L"U2"), password(L"pw2");
  ASSERT_EQ(world.engine->SetArcheonParams(server.get(), domain.get(), project.get(), user.get(), password.get()),
            S_OK);
  world.runner->log().Clear();
  EXPECT_EQ(world.RunEx(kArcheonTest, 0, 0).hr, S_OK);
  ASSERT_NE(world.runner->log().Find("ConnectArcheon"), nullptr);
  EXPECT_EQ(world.runner->log().Find("ConnectArcheon")->args,
            (std::vector<std::wstring>{L"S2", L"P2", L"U2", L"pw2", L"", L"0"}));
}

}  // namespace
}  // namespace pontis::test
