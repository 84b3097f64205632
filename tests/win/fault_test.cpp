// Faults around a run and a call: the local-server runner ending before, during and after
// each of its calls; a runner that hangs in a call for the call time-out it was handed;
// garbage answers; page folders that cannot take a page; registry keys missing part-way
// through unregistration. For each: what the host sees, that it comes back in bounded time,
// and that nothing is left half done (option restored, input channel reopened, append mode
// restarted, references released, the module unloadable at the end). The engine waits on
// the virtual clock throughout; only the runner process lives in real time.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "frame/resource.h"
#include "standins/runner_server/runner_control.h"
#include "standins/standin_shell.h"
#include "support/module.h"
#include "tests/win/run_world.h"

namespace pontis::test {
namespace {

using standins::IStandinRunnerControl;

const wchar_t kChannelOpen[] = L"ZinorKnisaPatuach";

int g_faults = 0;  // faults tried by this suite

// Prints the suite's figure once all tests have run.
class FaultCount : public testing::Environment {
 public:
  void TearDown() override {
    if (g_faults > 0) std::printf("fault suite: %d faults tried\n", g_faults);
  }
};
testing::Environment* const g_faultCount = testing::AddGlobalTestEnvironment(new FaultCount);

std::string Narrow(const std::wstring& text) { return standins::Utf8(text.substr(0, 300)); }

std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(hr));
  return text;
}

void SetValue(IStandinRunnerControl* control, const wchar_t* name, const std::wstring& value) {
  Bstr n(name), v(value);
  EXPECT_EQ(control->SetValue(n.get(), v.get()), S_OK) << Narrow(name) << " = " << Narrow(value);
}

// The operation names of a call log ("OpenTest(C:\x, exp, 0, 0)" per line), in order.
std::vector<std::string> OpsOf(const std::wstring& log) {
  std::vector<std::string> ops;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find(L"\r\n", start);
    if (end == std::wstring::npos) end = log.size();
    const std::wstring line = log.substr(start, end - start);
    ops.push_back(Narrow(line.substr(0, line.find(L'('))));
    start = end + 2;
  }
  return ops;
}

// Nothing half done in the host: the channel open and every pause of the append mode
// followed by its restart.
void ExpectHostRestored(const standins::StandinHost& host, const InputChannelWindow& channel,
                        const std::string& label) {
  EXPECT_EQ(channel.Title(), kChannelOpen) << label;
  size_t paused = 0, restarted = 0;
  for (const auto& event : host.report().events()) {
    if (event.type == L"PauseAppendMode") ++paused;
    if (event.type == L"RestartAppendMode") ++restarted;
  }
  EXPECT_EQ(paused, restarted) << label;
}

// ---------------------------------------------------------------------------------------
// The local-server runner ends at each of its calls.

class RunnerEnds : public testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterServerStandinForOwnServers(); }
  static void TearDownTestSuite() { RegisterServerStandin(false); }

  void SetUp() override {
    locks_ = ModuleLockCount();
    live_ = standins::StandinObject::LiveObjects();
  }
  void TearDown() override {
    EXPECT_EQ(ModuleLockCount(), locks_) << "the module cannot unload";
    EXPECT_EQ(standins::StandinObject::LiveObjects(), live_) << "host objects left referenced";
  }

  struct Result {
    HRESULT hr = E_UNEXPECTED;
    int res = 12345;
    std::wstring description;
    DWORD realMs = 0;
    std::uint32_t virtualMs = 0;
    std::wstring log;  // the runner's calls (of a run without a fault)
  };

  // One engine against a new runner server, which ends as `fault` says ("" : never). The
  // engine then runs (or calls) a second time, which must pass with a new runner. An
  // operation that failed must not have been started again in a new runner.
  Result Attempt(bool call, const std::wstring& fault, bool expectRecovery, const std::string& label) {
    ++g_faults;
    Result result;
    standins::VirtualClock clock;
    standins::ShellClassRegistration shell;
    InputChannelWindow channel;
    TempFolder item(L"FaultItem");
    {
      standins::StandinHost host;
      ComPtr<IStandinRunnerControl> control;
      EXPECT_EQ(NewRunnerControl(&control), S_OK) << label;
      if (!control) return result;
      control->Reset();
      SetValue(control.get(), L"app_running", L"0");  // so that every launch step is taken
      SetValue(control.get(), L"option:mismatch_break", L"on");
      // A run that polls a few times, so that the runner can end in the middle of it.
      Bstr running(L"LOGICAL_RUNNING|LOGICAL_RUNNING|LOGICAL_RUNNING|END_OF_TEST");
      Bstr busy(L"READY|BUSY");
      control->SetStatus(3, running.get());
      control->SetStatus(1, busy.get());
      long pid = 0;
      control->get_ProcessId(&pid);
      ComPtr<IObjectRackClient> client;
      ComPtr<KELTest> engine = NewAttachedEngine(host.rack_unknown(), &client);
      const bool inCall = !fault.empty() && fault != L"before" && fault != L"after";
      if (inCall) SetValue(control.get(), L"end_process_at", fault);
      // Later creations start a server of their own (an ended server's registration would
      // otherwise stay behind under Wine).
      control->RevokeClasses();
      if (fault == L"before") EndRunnerProcess(pid);

      Bstr path(item.path());
      Bstr function(L"f");
      const DWORD started = GetTickCount();
      const std::uint32_t virtualStart = clock.TickCount();
      SetErrorInfo(0, nullptr);
      if (call) {
        Bstr value;
        result.hr = engine->CallFuncEx(path.get(), function.get(), 0, 0, nullptr, value.receive());
      } else {
        result.hr = engine->RunTestEx(path.get(), 0, 0, nullptr, &result.res);
      }
      if (FAILED(result.hr)) result.description = TakeErrorDescription();
      result.realMs = GetTickCount() - started;
      result.virtualMs = clock.TickCount() - virtualStart;
      if (fault.empty()) {
        Bstr log;
        control->get_CallLog(log.receive());
        result.log = log.str();
      }
      // A runner the engine made for this operation serves the next control; a runner that
      // ended inside one of its calls must not have been replaced (the test would run twice).
      ComPtr<IStandinRunnerControl> newest;
      if (inCall && SUCCEEDED(NewRunnerControl(&newest))) {
        Bstr log;
        newest->get_CallLog(log.receive());
        if (FAILED(result.hr)) {
          EXPECT_EQ(log.str(), L"") << label << ": a new runner was made for the failed operation";
        }
      }
      if (fault == L"after") EndRunnerProcess(pid);
      ExpectHostRestored(host, channel, label);
      if (FAILED(result.hr) || result.res != 0) {
        // A test event that was written says the run failed.
        const auto tests = host.report().EventsOfType(L"User");
        if (!call && !tests.empty()) {
          EXPECT_EQ(tests.front()->status, 1) << label;
        }
      }

      if (expectRecovery) {
        auto runOnce = [&](int* res) {
          SetErrorInfo(0, nullptr);
          if (call) {
            Bstr value;
            return engine->CallFuncEx(path.get(), function.get(), 0, 0, nullptr, value.receive());
          }
          return engine->RunTestEx(path.get(), 0, 0, nullptr, res);
        };
        int res = 12345;
        // The same engine, the same host: the next run or call has a runner again, also
        // right after a runner that went away between two operations, which it replaces in
        // bounded time.
        const std::uint32_t nextVirtual = clock.TickCount();
        const DWORD nextReal = GetTickCount();
        const HRESULT again = runOnce(&res);
        EXPECT_EQ(again, S_OK) << label << ": the next " << (call ? "call" : "run") << " fails, "
                               << Narrow(TakeErrorDescription());
        if (fault == L"after") {
          EXPECT_LE(clock.TickCount() - nextVirtual, 3000u) << label;
          EXPECT_LT(GetTickCount() - nextReal, 10000u) << label;
        }
        if (!call) {
          EXPECT_EQ(res, 0) << label;
        }
        ExpectHostRestored(host, channel, label + ", next");
        // The new runner takes no new creations either.
        ComPtr<IStandinRunnerControl> next;
        if (SUCCEEDED(NewRunnerControl(&next))) next->RevokeClasses();
      }
      const DWORD releasing = GetTickCount();
      client->SetRack(nullptr);
      client.reset();
      engine.reset();
      EXPECT_LT(GetTickCount() - releasing, 10000u) << label << ": releasing the engine";
      control.reset();  // possibly a proxy of the ended server: released without an answer
    }
    return result;
  }

  // The runner ends before the first step, inside each of its calls (each operation at its
  // first call, and a status poll in the middle of the run) but those of the steps in
  // `shared`, which the run's faults cover, and after the last step. A runner that ends
  // after one step is gone for the next: ending inside each call covers both.
  void RunAllFaults(bool call, const std::set<std::string>& shared) {
    const Result plain = Attempt(call, L"", false, "no fault");
    ASSERT_EQ(plain.hr, S_OK) << Narrow(plain.description);
    const std::vector<std::string> ops = OpsOf(plain.log);
    ASSERT_FALSE(ops.empty());
    std::vector<std::pair<std::string, size_t>> steps;
    std::set<std::string> seen = shared;
    for (const std::string& op : ops) {
      if (seen.insert(op).second) steps.push_back({op, 1});
    }
    const size_t polls = static_cast<size_t>(std::count(ops.begin(), ops.end(), "GetRunnerStatus"));
    if (!call && polls >= 5) steps.push_back({"GetRunnerStatus", polls / 2 + 1});
    std::vector<std::wstring> faults = {L"before"};
    for (const auto& [op, nth] : steps) faults.push_back(std::wstring(op.begin(), op.end()) + L":" + std::to_wstring(nth));
    faults.push_back(L"after");
    std::printf("%-34s %-11s %5s %8s %7s  %s\n", call ? "CallFuncEx: runner ends in" : "RunTestEx: runner ends in",
                "HRESULT", "pnRes", "virtual", "real", "message");
    for (const std::wstring& fault : faults) {
      const std::string label = (call ? "call, " : "run, ") + Narrow(fault);
      const Result r = Attempt(call, fault, true, label);
      std::printf("%-34s %-11s %5d %6ums %5lums  %s\n", Narrow(fault).c_str(), Hex(r.hr).c_str(), r.res, r.virtualMs,
                  static_cast<unsigned long>(r.realMs), Narrow(r.description.substr(0, 60)).c_str());
      // Back in bounded time: within a few polls, not after the launch time-out (90 s).
      EXPECT_LE(r.virtualMs, 3000u) << label;
      EXPECT_LT(r.realMs, 10000u) << label;
      // Gone before the first call: replaced there, and the operation passes.
      if (fault == L"before") {
        EXPECT_EQ(r.hr, S_OK) << label << ": " << Narrow(r.description);
      }
      if (FAILED(r.hr)) {
        EXPECT_NE(r.hr, E_UNEXPECTED) << label;
      }
    }
  }

  long locks_ = 0;
  long live_ = 0;
};


TEST_F(RunnerEnds, AtEachStepOfARun) { RunAllFaults(false, {}); }

// The steps that bring the runner up are the run's.
TEST_F(RunnerEnds, AtEachStepOfACall) {
  RunAllFaults(true, {"GetTestAddins", "GetRunnerStatus", "LaunchRunner", "IsStarting", "SetCallTimeout",
                      "GetLoadedAddins"});
}

// ---------------------------------------------------------------------------------------
// A runner that hangs in a call answers when the call time-out it was handed has passed.

class HangingRunner : public testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterServerStandin(true); }
  static void TearDownTestSuite() { RegisterServerStandin(false); }
};

TEST_F(HangingRunner, AnswersAfterTheCallTimeOutItWasHanded) {
  struct Case {
    const char* op;
    bool call;
    UINT message;
  };
  const Case cases[] = {
      {"CallModuleFunction", true, IDS_FUNCTION_CALL_FAILED},
      {"RunOpenTestEx", false, IDS_TEST_RUN_FAILED},
      {"OpenTest", false, 0},
  };
  for (const Case& c : cases) {
    ++g_faults;
    const std::string label = c.op;
    standins::VirtualClock clock;
    standins::ShellClassRegistration shell;
    InputChannelWindow channel;
    TempFolder item(L"HangItem");
    standins::StandinHost host;
    host.options().SetLong(L"KovrinCallTimeoutSec", 1);
    ComPtr<IStandinRunnerControl> control;
    ASSERT_EQ(NewRunnerControl(&control), S_OK);
    control->Reset();
    SetValue(control.get(), L"app_running", L"0");  // launched, so the time-out is handed over
    SetValue(control.get(), L"option:mismatch_break", L"on");
    SetValue(control.get(), L"hang_in", std::wstring(c.op, c.op + strlen(c.op)));
    {
      ComPtr<IObjectRackClient> client;
      ComPtr<KELTest> engine = NewAttachedEngine(host.rack_unknown(), &client);
      ASSERT_TRUE(client);
      Bstr path(item.path());
      Bstr function(L"f");
      const DWORD started = GetTickCount();
      SetErrorInfo(0, nullptr);
      HRESULT hr = E_UNEXPECTED;
      int res = 0;
      if (c.call) {
        Bstr value;
        hr = engine->CallFuncEx(path.get(), function.get(), 0, 0, nullptr, value.receive());
      } else {
        hr = engine->RunTestEx(path.get(), 0, 0, nullptr, &res);
      }
      const DWORD took = GetTickCount() - started;
      const std::wstring description = FAILED(hr) ? TakeErrorDescription() : L"";
      std::printf("hang in %-20s %s after %lu ms: %s\n", c.op, Hex(hr).c_str(), took, Narrow(description).c_str());
      EXPECT_EQ(hr, E_FAIL) << label;
      if (c.message) {
        EXPECT_EQ(description, LoadText(c.message)) << label;
      }
      EXPECT_GE(took, 900u) << label << ": the runner held the call for its time-out";
      EXPECT_LT(took, 6000u) << label;
      Bstr handed;
      Bstr name(L"option:mismatch_break");
      ASSERT_EQ(control->GetValue(name.get(), handed.receive()), S_OK);
      EXPECT_EQ(handed.str(), L"on") << label << ": mismatch_break restored";
      ExpectHostRestored(host, channel, label);
      if (c.call) {
        const auto steps = host.report().EventsOfType(L"User");
        ASSERT_EQ(steps.size(), 2u) << label;
        EXPECT_EQ(*steps.back()->Property(L"Status"), L"1") << label;
      }
      // The runner answers again: the next attempt passes.
      if (c.call) {
        Bstr value;
        EXPECT_EQ(engine->CallFuncEx(path.get(), function.get(), 0, 0, nullptr, value.receive()), S_OK) << label;
      } else {
        EXPECT_EQ(engine->RunTestEx(path.get(), 0, 0, nullptr, &res), S_OK) << label;
      }
      client->SetRack(nullptr);
    }
    control->RevokeClasses();
  }
}

// ---------------------------------------------------------------------------------------
// Garbage answers, on the in-process runner and the virtual clock.

class GarbageAnswers : public testing::Test {
 protected:
  void SetUp() override { locks_ = ModuleLockCount(); }
  void TearDown() override { EXPECT_EQ(ModuleLockCount(), locks_) << "the module cannot unload"; }
  long locks_ = 0;
};

TEST_F(GarbageAnswers, EndInAClearOutcome) {
  using Script = std::vector<std::optional<std::wstring>>;
  struct Case {
    const char* what;
    std::function<void(standins::StandinRunner&)> configure;
    HRESULT hr;
    int res;          // pnRes when hr is S_OK
    UINT message;     // 0: none
  };
  const Case cases[] = {
      {"null run status", [](standins::StandinRunner& r) { r.state().status_script[3] = Script{std::nullopt}; },
       S_OK, -2, 0},
      {"unknown run status texts, then the end",
       [](standins::StandinRunner& r) {
         r.state().status_script[3] = Script{L"end_of_test", L"END_OF_TEST ", L"", L"\x263A", L"STOPPED?", L"END_OF_TEST"};
       },
       S_OK, 0, 0},
      {"null readiness", [](standins::StandinRunner& r) { r.state().status_script[1] = Script{std::nullopt, L"READY"}; },
       S_OK, 0, 0},
      {"readiness in the wrong case", [](standins::StandinRunner& r) { r.state().status_script[1] = Script{L"ready"}; },
       E_FAIL, 0, IDS_UNABLE_TO_START},
      {"failed count -1", [](standins::StandinRunner& r) { r.state().run_failed = -1; }, S_OK, -1, 0},
      {"failed count LONG_MIN", [](standins::StandinRunner& r) { r.state().run_failed = LONG_MIN; }, S_OK, -1, 0},
      {"result code -7", [](standins::StandinRunner& r) { r.SetResult("GetRunResult", S_OK, -7); }, S_OK, -7, 0},
      {"starting for ever",
       [](standins::StandinRunner& r) {
         r.state().app_running = false;
         r.state().starting_polls = 1000000;
       },
       E_FAIL, 0, IDS_UNABLE_TO_START},
      {"still held -1", [](standins::StandinRunner& r) { r.state().still_held = -1; }, S_OK, 0, 0},
      {"window -1", [](standins::StandinRunner& r) { r.state().window = -1; }, S_OK, 0, 0},
      {"parameter names of tabs only", [](standins::StandinRunner& r) { r.state().test_params = L"\t\t\t"; }, S_OK, 0, 0},
      {"add-in lists of separators",
       [](standins::StandinRunner& r) {
         r.state().loaded_addins = L" , ,,";
         r.state().test_addins = L",,, ";
       },
       S_OK, 0, 0},
      {"start refused with rc LONG_MIN", [](standins::StandinRunner& r) { r.SetResult("RunOpenTestEx", S_OK, LONG_MIN); },
       E_FAIL, 0, IDS_TEST_RUN_FAILED},
      {"option read failing with a text",
       [](standins::StandinRunner& r) {
         r.state().options[L"mismatch_break"] = L"garbage";
         r.SetResult("GetRunnerOption", S_OK, -3);
       },
       S_OK, 0, 0},
  };
  for (const Case& c : cases) {
    ++g_faults;
    standins::ShellClassRegistration shell;
    InputChannelWindow channel;
    RunWorld world;
    world.runner->state().options[L"mismatch_break"] = L"on";
    c.configure(*world.runner.get());
    const std::uint32_t before = world.clock.TickCount();
    RunOutcome outcome = world.RunEx(world.testFolder.path(), -1, 0);
    const std::uint32_t took = world.clock.TickCount() - before;
    std::printf("garbage: %-40s %s pnRes %d after %u ms (virtual) %s\n", c.what, Hex(outcome.hr).c_str(),
                outcome.result, took, Narrow(outcome.description).c_str());
    EXPECT_EQ(outcome.hr, c.hr) << c.what << ": " << Narrow(outcome.description);
    if (c.hr == S_OK) {
      EXPECT_EQ(outcome.result, c.res) << c.what;
    }
    if (c.message) {
      EXPECT_EQ(outcome.description, LoadText(c.message)) << c.what;
    }
    // Bounded by the launch time-out's two waits at most.
    EXPECT_LE(took, 2u * 90u * 1000u + 5000u) << c.what;
    ExpectHostRestored(world.host, channel, c.what);
    const auto option = world.runner->state().options.find(L"mismatch_break");
    ASSERT_NE(option, world.runner->state().options.end());
    // Restored: to its value, or to empty after a read that failed.
    EXPECT_NE(option->second, L"off") << c.what;
    if (std::string(c.what).rfind("option read failing", 0) == 0) {
      EXPECT_EQ(option->second, L"") << c.what;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Page folders that cannot take a page, and one that is full.

TEST_F(GarbageAnswers, PageFoldersReadOnlyMissingOrFull) {
  standins::ShellClassRegistration shell;
  RunWorld world;
  world.runner->state().options[L"verify_dir"] = world.testFolder.path() + L"\\res1";
  ASSERT_EQ(world.RunEx(world.testFolder.path(), 0, 0).hr, S_OK);
  ComPtr<ISnapshotHelper> snapshot;
  ASSERT_EQ(world.engine.query(IID_ISnapshotHelper, &snapshot), S_OK);

  TempFolder full(L"FullPages");
  for (int n = 0; n < 1000; ++n) {
    const std::wstring page = full.path() + L"\\Pontis" + std::to_wstring(n) + L".htm";
    HANDLE file = CreateFileW(page.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, "old", 3, &written, nullptr);
    CloseHandle(file);
  }
  // A folder that exists and takes no file, whoever asks (Wine's view of /proc).
  const std::wstring readOnly = L"Z:\\proc";
  const bool haveReadOnly = (GetFileAttributesW(readOnly.c_str()) & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                            GetFileAttributesW(readOnly.c_str()) != INVALID_FILE_ATTRIBUTES;

  struct Case {
    const char* what;
    std::wstring folder;
    HRESULT hr;
    const wchar_t* name;
  };
  std::vector<Case> cases = {
      {"missing", world.testFolder.path() + L"\\no-such-folder", S_FALSE, L""},
      {"full of Pontis0.htm to Pontis999.htm", full.path(), S_OK, L".htm"},
  };
  if (haveReadOnly) cases.push_back({"read-only", readOnly, S_FALSE, L""});
  for (const Case& c : cases) {
    ++g_faults;
    Bstr name, kind;
    const HRESULT hr = snapshot->SaveSnapShot(c.folder.c_str(), 0, 0, name.receive(), 0, kind.receive(), 0);
    std::printf("page folder %s: %s \"%s\"\n", c.what, Hex(hr).c_str(), Narrow(name.str()).c_str());
    EXPECT_EQ(hr, c.hr) << c.what;
    EXPECT_EQ(name.str(), c.name) << c.what;
  }
  // The full folder's pages are all still the old ones.
  for (int n : {0, 1, 500, 999}) {
    const std::wstring page = full.path() + L"\\Pontis" + std::to_wstring(n) + L".htm";
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExW(page.c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(data.nFileSizeLow, 3u) << "page " << n << " was overwritten";
  }
  // A folder that takes a page still does.
  TempFolder good(L"GoodPages");
  Bstr name, kind;
  EXPECT_EQ(snapshot->SaveSnapShot(good.path().c_str(), 0, 0, name.receive(), 0, kind.receive(), 0), S_OK);
  EXPECT_EQ(name.str(), L"Pontis0.htm");
}

// ---------------------------------------------------------------------------------------
// Registry keys missing part-way through unregistration.

class Unregistration : public testing::Test {
 protected:
  void SetUp() override {
    RemoveModuleEntries();
    module_ = std::make_unique<BuiltModule>();
    ASSERT_TRUE(module_->loaded());
  }
  void TearDown() override {
    if (module_ && module_->loaded()) {
      EXPECT_EQ(module_->CanUnloadNow(), S_OK);
    }
    module_.reset();
    RemoveModuleEntries();
  }

  HRESULT register_() const { return module_->Register(); }
  HRESULT unregister_() const { return module_->Unregister(); }

  // Each class is either wholly registered or wholly gone: never half.
  static int ExpectWholeClasses(const std::string& label) {
    int present = 0;
    for (int i = 0; i < 3; ++i) {
      const ModuleClassKeys& c = kModuleClasses[i];
      const bool key = KeyExists(std::wstring(L"CLSID\\") + c.clsid);
      const bool progId = KeyExists(c.versionIndependentProgId);
      const bool versioned = KeyExists(c.progId);
      EXPECT_TRUE(key == progId && progId == versioned) << label << ", class " << i << ": half registered";
      present += key ? 1 : 0;
    }
    return present;
  }

  std::unique_ptr<BuiltModule> module_;
};

TEST_F(Unregistration, WithKeysMissingPartWay) {
  struct Case {
    const char* what;
    std::wstring missing;  // the key deleted between two registrations and the unregistrations
    HRESULT first;         // the first unregistration's answer
  };
  const Case cases[] = {
      {"the second class's InprocServer32", std::wstring(L"CLSID\\") + kModuleClasses[1].clsid + L"\\InprocServer32",
       S_FALSE},
      {"the second class's ProgID", L"Vantix.KELlinkDlgWrapper", S_FALSE},
      {"the first class's ProgID", L"Vantix.KelTest.1", S_FALSE},
      {"the type library's count key", ModuleTypeLibCountKey(), E_FAIL},
  };
  for (const Case& c : cases) {
    ++g_faults;
    RemoveModuleEntries();
    ASSERT_EQ(register_(), S_OK) << c.what;
    ASSERT_EQ(register_(), S_OK) << c.what;
    DeleteTree(c.missing);
    const DWORD started = GetTickCount();
    const HRESULT first = unregister_();
    const HRESULT second = unregister_();
    std::printf("unregistration without %s: %s, then %s\n", c.what, Hex(first).c_str(), Hex(second).c_str());
    EXPECT_LT(GetTickCount() - started, 5000u) << c.what;
    EXPECT_EQ(first, c.first) << c.what;
    ExpectWholeClasses(std::string(c.what) + ", after the unregistrations");
    // A registration afterwards brings everything back, with a count of 1.
    ASSERT_EQ(register_(), S_OK) << c.what;
    EXPECT_EQ(ExpectWholeClasses(std::string(c.what) + ", registered again"), 3) << c.what;
    for (const ModuleClassKeys& k : kModuleClasses) {
      EXPECT_GE(ReadDword(std::wstring(L"CLSID\\") + k.clsid + L"\\InprocServer32", L"RefCount").value_or(0), 1u)
          << c.what;
    }
  }
}

}  // namespace
}  // namespace pontis::test
