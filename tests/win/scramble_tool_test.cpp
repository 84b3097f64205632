// scramble.exe with its text on standard input from a file, as a script or a user's
// redirection gives it: the bytes as they come, the line end dropped.

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <optional>
#include <string>

#include "support/scrambled_text.h"
#include "tests/win/test_support.h"

namespace pontis::test {
namespace {

// Runs the built scramble.exe with its standard input redirected from a real file, and checks exit
// code and printed text. RunWithInput writes the bytes to input.txt in the caller's folder, runs
// the tool to its end and returns a ToolRun. A test uses one TempFolder for its runs, so a later
// run replaces the input of an earlier one.
struct ToolRun {
  std::optional<DWORD> exitCode;
  std::string output;  // standard output and error together
};

ToolRun RunWithInput(const TempFolder& folder, const std::wstring& arguments, const std::string& input) {
  const std::wstring inputPath = folder.path() + L"\\input.txt";
  {
    // Binary mode keeps "\r\n" from being written as "\r\r\n", and the inner scope closes the file
    // before cmd.exe opens it.
    std::ofstream file(inputPath.c_str(), std::ios::binary);
    file << input;
  }
  ToolRun run;
  // The "<" redirection needs a shell. cmd.exe /c strips the outermost pair of quotes, which
  // leaves the program path and the input path quoted on their own.
  run.exitCode = RunProcess(L"cmd.exe /c \"\"" + ProgramFolder() + L"\\scramble.exe\" " + arguments + L" < \"" +
                                inputPath + L"\"\"",
                            L"", &run.output);
  return run;
}

TEST(ScrambleToolTest, TakesTheTextFromStandardInput) {
  TempFolder folder(L"scramble");
  struct Case {
    const char* name;
    std::string input;
    std::string text;
  } const kCases[] = {
      {"CR LF dropped", "pa\xe4ss word\r\n", "pa\xe4ss word"},
      {"no line end", "s3cret", "s3cret"},
      {"only the first line", "first\r\nsecond\r\n", "first"},
  };
  for (const Case& c : kCases) {
    const ToolRun run = RunWithInput(folder, L"-", c.input);
    EXPECT_EQ(run.exitCode, std::optional<DWORD>(0)) << c.name << ": " << run.output;
    // Only the text before the line end is decoded; a leftover CR would be taken as part of it.
    const size_t end = run.output.find_first_of("\r\n");
    ASSERT_NE(end, std::string::npos) << c.name << ": " << run.output;
    EXPECT_EQ(DecodeScrambledText(run.output.substr(0, end).c_str()), std::optional<std::string>(c.text)) << c.name;
  }

  const ToolRun decoded = RunWithInput(folder, L"--decode -", ScrambleText("pw", 0x2468ace0) + "\r\n");
  EXPECT_EQ(decoded.exitCode, std::optional<DWORD>(0)) << decoded.output;
  EXPECT_EQ(decoded.output, "pw\n");
}

TEST(ScrambleToolTest, WithoutTextOrWithEmptyInputExitsWithUsage) {
  TempFolder folder(L"scramble");
  const ToolRun noText = RunWithInput(folder, L"", "secret\r\n");
  EXPECT_EQ(noText.exitCode, std::optional<DWORD>(2));
  EXPECT_NE(noText.output.find("TEXT is missing"), std::string::npos) << noText.output;

  const ToolRun empty = RunWithInput(folder, L"-", "");
  EXPECT_EQ(empty.exitCode, std::optional<DWORD>(2));
  EXPECT_NE(empty.output.find("standard input holds no line"), std::string::npos) << empty.output;
}

}  // namespace
}  // namespace pontis::test
