// What a run or a call puts back however it ends: the runner option "mismatch_break" after
// a read that failed, and the runner's last-error text only from a read that succeeded.

#include <windows.h>

#include <gtest/gtest.h>

#include "frame/resource.h"
#include "support/module.h"
#include "tests/win/run_world.h"

namespace pontis::test {
namespace {

std::string Narrow(const std::wstring& text) { return standins::Utf8(text); }

// The values "mismatch_break" was set to, in order.
std::vector<std::wstring> MismatchBreakSets(const standins::StandinRunner& runner) {
  std::vector<std::wstring> values;
  for (const standins::Call& call : runner.log().calls()) {
    if (call.op == "SetRunnerOption" && call.args.at(0) == L"mismatch_break") values.push_back(call.args.at(1));
  }
  return values;
}

// A read that fails, by its HRESULT or by its return code, restores an empty value, never
// the text that came with the failed answer.
TEST(RunRestore, MismatchBreakIsRestoredEmptyAfterAFailedRead) {
  struct Read {
    const char* name;
    HRESULT hr;
    long rc;
    std::wstring restored;
  };
  const Read reads[] = {
      {"read succeeds", S_OK, 0, L"on"},
      {"read answers a return code", S_OK, -1, L""},
      {"read fails", E_FAIL, 0, L""},
  };
  struct Kind {
    const char* name;
    int generation;
    bool call;
  };
  const Kind kinds[] = {{"run, generation 3", 3, false},
                        {"run, generation 2", 2, false},
                        {"run, generation 1", 1, false},
                        {"call", 3, true}};
  for (const Kind& kind : kinds) {
    for (const Read& read : reads) {
      SCOPED_TRACE(testing::Message() << kind.name << ", " << read.name);
      RunWorld world(kind.generation);
      world.runner->state().options[L"mismatch_break"] = L"on";
      world.runner->OnCall("GetRunnerOption", [&](const standins::Call& call) {
        const bool ours = call.args.at(0) == L"mismatch_break";
        world.runner->SetResult("GetRunnerOption", ours ? read.hr : S_OK, ours ? read.rc : 0);
      });
      const RunOutcome outcome =
          kind.call ? world.CallEx(world.testFolder.path(), L"f") : world.RunEx(world.testFolder.path(), -1, 0);
      EXPECT_EQ(outcome.hr, S_OK) << Narrow(outcome.description);
      EXPECT_EQ(MismatchBreakSets(*world.runner.get()), (std::vector<std::wstring>{L"off", read.restored}));
    }
  }
}

// A last-error read that answers a return code gives no text: no message is made of it.
TEST(RunRestore, LastErrorTextIsTakenOnlyFromASuccessfulRead) {
  struct Case {
    const char* name;
    std::function<void(standins::StandinRunner&)> setup;
    bool call;
    HRESULT hr;
  };
  const std::vector<Case> cases = {
      {"run refused with -10001", [](standins::StandinRunner& r) { r.SetResult("RunOpenTestEx", S_OK, -10001); },
       false, E_FAIL},
      {"run stopped",
       [](standins::StandinRunner& r) { r.state().status_script[3] = {std::wstring(L"STOPPED")}; }, false, S_OK},
      {"module not loaded", [](standins::StandinRunner& r) { r.SetResult("LoadModuleEx", S_OK, -5); }, true, E_FAIL},
  };
  for (const Case& c : cases) {
    for (long rc : {0L, -1L}) {
      SCOPED_TRACE(testing::Message() << c.name << ", last-error rc " << rc);
      RunWorld world(3);
      c.setup(*world.runner.get());
      world.runner->state().last_error_text = L"stale text";
      world.runner->SetResult("GetLastErrorText", S_OK, rc);
      const RunOutcome outcome =
          c.call ? world.CallEx(world.testFolder.path(), L"f") : world.RunEx(world.testFolder.path(), -1, 0);
      ASSERT_EQ(world.runner->log().Count("GetLastErrorText"), 1u);
      if (rc == 0) {
        // The text is reported (messages 156 and 169), which makes a stopped run fail.
        EXPECT_EQ(outcome.hr, E_FAIL);
        EXPECT_NE(outcome.description.find(L"stale text"), std::wstring::npos) << Narrow(outcome.description);
      } else {
        EXPECT_EQ(outcome.hr, c.hr);
        EXPECT_EQ(outcome.description, L"");
      }
    }
  }
}

}  // namespace
}  // namespace pontis::test
