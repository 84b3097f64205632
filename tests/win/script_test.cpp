// Host scripts run by cscript against the built Pontis.dll, registered with regsvr32 into
// this architecture's registry view for the test and unregistered afterwards.

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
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
    ASSERT_EQ(RegisterServerStandin(true), 0u);
  }
  void TearDown() override {
    EXPECT_EQ(RegisterServerStandin(false), 0u);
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


// The examples of the host-script authors' guide (docs/guide.md, copied beside the test
// program as guide\guide.md): each is run as the guide shows it, after the prologue that does
// what the host does (tests/scripts/guide/), and must print exactly the output the guide
// prints under it. An example is marked in the guide by a comment line
//   <!-- example: NAME.vbs [set: NAME=VALUE; ...] -->
// followed by its code block and, after it, a "text" block with its output; "set:" configures
// the stand-in runner's scenario for that example.
struct GuideExample {
  std::string name;
  std::vector<std::string> settings;
  std::string code;
  std::string output;
};

std::string Trimmed(std::string text) {
  const size_t first = text.find_first_not_of(" \t");
  const size_t last = text.find_last_not_of(" \t\r");
  return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

std::vector<GuideExample> ReadGuideExamples(const std::wstring& path) {
  std::ifstream file(path.c_str(), std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  // The lines of the next fenced block from line *i on whose fence starts with opening.
  auto block = [&](size_t* i, const std::string& opening) {
    while (*i < lines.size() && lines[*i].rfind("```", 0) != 0) ++*i;
    std::string text;
    if (*i >= lines.size() || lines[*i].rfind(opening, 0) != 0) return std::string("<no " + opening + " block>");
    for (++*i; *i < lines.size() && lines[*i] != "```"; ++*i) text += lines[*i] + "\n";
    ++*i;
    return text;
  };
  const std::string marker = "<!-- example: ";
  std::vector<GuideExample> examples;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(marker, 0) != 0) continue;
    GuideExample example;
    std::string head = lines[i].substr(marker.size());
    head = head.substr(0, head.find(" -->"));
    const size_t set = head.find(" set: ");
    example.name = Trimmed(head.substr(0, set));
    if (set != std::string::npos) {
      std::istringstream settings(head.substr(set + 6));
      for (std::string setting; std::getline(settings, setting, ';');) example.settings.push_back(Trimmed(setting));
    }
    ++i;
    const bool vbscript = example.name.size() > 4 && example.name.substr(example.name.size() - 4) == ".vbs";
    example.code = block(&i, vbscript ? "```vbscript" : "```javascript");
    example.output = block(&i, "```text");
    examples.push_back(example);
    --i;
  }
  return examples;
}

void CopyFolder(const std::wstring& from, const std::wstring& to) {
  CreateDirectoryW(to.c_str(), nullptr);
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW((from + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      CopyFolder(from + L"\\" + name, to + L"\\" + name);
    } else {
      CopyFileW((from + L"\\" + name).c_str(), (to + L"\\" + name).c_str(), FALSE);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

std::string ReadText(const std::wstring& path) {
  std::ifstream file(path.c_str(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string Normalized(const std::string& output) {
  std::string text;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    text += line + "\n";
  }
  return text;
}

TEST_F(ScriptRuns, GuideExamplesPrintWhatTheGuideShows) {
  const std::wstring guide = ProgramFolder() + L"\\guide";
  const std::vector<GuideExample> examples = ReadGuideExamples(guide + L"\\guide.md");
  ASSERT_FALSE(examples.empty()) << "no examples found in " << std::string(guide.begin(), guide.end());
  bool vbscript = false;
  bool jscript = false;
  for (const GuideExample& example : examples) {
    SCOPED_TRACE(example.name);
    const bool isVbs = example.name.substr(example.name.size() - 4) == ".vbs";
    (isVbs ? vbscript : jscript) = true;
    TempFolder tests(L"guide-tests");
    CopyFolder(ProgramFolder() + L"\\samples\\Login", tests.path() + L"\\Login");
    CopyFolder(ProgramFolder() + L"\\samples\\Modules", tests.path() + L"\\Modules");
    const std::wstring script = tests.path() + L"\\" + std::wstring(example.name.begin(), example.name.end());
    {
      std::ofstream file(script.c_str(), std::ios::binary);
      file << ReadText(guide + (isVbs ? L"\\prologue.vbs" : L"\\prologue.js")) << example.code;
    }
    std::wstring command = L"cscript.exe //nologo \"" + script + L"\" \"" + tests.path() + L"\" \"" +
                           ProgramFolder() + L"\\samples\"";
    for (const std::string& setting : example.settings) command += L" \"" + std::wstring(setting.begin(), setting.end()) + L"\"";
    std::string output;
    auto code = RunProcess(command, ProgramFolder(), &output);
    ASSERT_TRUE(code.has_value()) << "cscript did not end";
    EXPECT_EQ(*code, 0u) << output;
    EXPECT_EQ(Normalized(output), example.output);
  }
  EXPECT_TRUE(vbscript && jscript) << "the guide has examples in both languages";
}

}  // namespace
}  // namespace pontis::test
