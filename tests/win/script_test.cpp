// Host scripts run by cscript against the built Pontis.dll, registered with regsvr32 into
// this architecture's registry view for the test and unregistered afterwards.

#include <windows.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/win/test_support.h"

namespace pontis::test {
namespace {

struct ScriptResult {
  std::vector<std::string> ok;
  std::vector<std::string> notOk;
  std::string output;
};

ScriptResult RunScript(const wchar_t* name) {
  ScriptResult result;
  const std::wstring script = ProgramFolder() + L"\\scripts\\" + name;
  auto code = RunProcess(L"cscript.exe //nologo \"" + script + L"\"", ProgramFolder(), &result.output);
  EXPECT_TRUE(code.has_value()) << "cscript did not end";
  std::istringstream lines(result.output);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("ok ", 0) == 0) result.ok.push_back(line.substr(3));
    if (line.rfind("not ok ", 0) == 0) result.notOk.push_back(line.substr(7));
  }
  return result;
}

class Scripts : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RunProcess(L"regsvr32.exe /s \"" + BuiltDllPath() + L"\""), 0u);
  }
  void TearDown() override {
    EXPECT_EQ(RunProcess(L"regsvr32.exe /s /u \"" + BuiltDllPath() + L"\""), 0u);
  }
};

// Whole test runs: the stand-in host (PontisStandins.dll) and the stand-in runner's local
// server (standin_runner.exe) are registered beside the module. Only these scripts get a
// runner: with one registered, the other scripts' calls would bring it up and wait for it.
class ScriptRuns : public Scripts {
 protected:
  void SetUp() override {
    Scripts::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(RunProcess(L"regsvr32.exe /s \"" + ProgramFolder() + L"\\PontisStandins.dll\""), 0u);
    ASSERT_EQ(RunProcess(L"\"" + ProgramFolder() + L"\\standin_runner.exe\" /regserver"), 0u);
  }
  void TearDown() override {
    EXPECT_EQ(RunProcess(L"\"" + ProgramFolder() + L"\\standin_runner.exe\" /unregserver"), 0u);
    EXPECT_EQ(RunProcess(L"regsvr32.exe /s /u \"" + ProgramFolder() + L"\\PontisStandins.dll\""), 0u);
    Scripts::TearDown();
  }
};

TEST_F(Scripts, VBScriptCallsReachTheClassesByProgId) {
  ScriptResult result = RunScript(L"engine_calls.vbs");
  for (const std::string& failure : result.notOk) ADD_FAILURE() << failure;
  EXPECT_EQ(result.ok.size(), 16u) << result.output;
}

TEST_F(Scripts, JScriptSeesTheEnginesHresult) {
  ScriptResult result = RunScript(L"engine_calls.js");
  for (const std::string& failure : result.notOk) ADD_FAILURE() << failure;
  EXPECT_EQ(result.ok.size(), 4u) << result.output;
}

// For runner generations 3, 2 and 1: passing, failing and halted tests, a refused start, the
// runner's conversation, the host report and the input channel (tests/scripts/test_runs.vbs).
TEST_F(ScriptRuns, TestRunsThroughTheStandinHostAndRunner) {
  ScriptResult result = RunScript(L"test_runs.vbs");
  for (const std::string& failure : result.notOk) ADD_FAILURE() << failure;
  EXPECT_EQ(result.ok.size(), 65u) << result.output;
}

TEST_F(ScriptRuns, FunctionCallsWithOutArgumentsThroughTheStandinHostAndRunner) {
  ScriptResult result = RunScript(L"function_calls.vbs");
  for (const std::string& failure : result.notOk) ADD_FAILURE() << failure;
  EXPECT_EQ(result.ok.size(), 14u) << result.output;
}

// The user closes the runner between two operations of a host test: the next run and the
// next call on the same engine pass, each with a new runner (tests/scripts/runner_replaced.vbs).
TEST_F(ScriptRuns, RunnerClosedBetweenOperationsIsReplaced) {
  ScriptResult result = RunScript(L"runner_replaced.vbs");
  for (const std::string& failure : result.notOk) ADD_FAILURE() << failure;
  ASSERT_FALSE(result.ok.empty()) << result.output;
  EXPECT_EQ(result.ok.back(), "the script ran to its end") << result.output;
}

TEST_F(ScriptRuns, ReportWrapperByProgIdOpensTheReport) {
  ScriptResult result = RunScript(L"report_wrapper.js");
  for (const std::string& failure : result.notOk) ADD_FAILURE() << failure;
  EXPECT_EQ(result.ok.size(), 4u) << result.output;
}

}  // namespace
}  // namespace pontis::test
