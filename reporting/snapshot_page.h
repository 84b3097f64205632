#pragma once
// The HTML page the host's report viewer shows for a test step or an ended function step:
// composed from the engine's record of its last run or call. No Windows here; the engine
// gathers the values and reporting/snapshot.h writes the file.

#include <string>
#include <string_view>
#include <vector>

namespace pontis {

// The string table's texts the page shows, passed in by the caller.
struct SnapshotTexts {
  std::wstring callToKovrin;       // heading, before the kind
  std::wstring test;               // kind of a test run
  std::wstring function;           // kind of a function call
  std::wstring testPath;           // "Test path:"
  std::wstring testRunName;        // "Test run name:"
  std::wstring testSet;            // "Test set:"
  std::wstring openReport;         // the button
  std::wstring compiledModule;     // "Compiled module:"
  std::wstring functionName;       // "Function name:"
  std::wstring returnValue;        // "Return value:"
  std::wstring functionArguments;  // above the argument table
  std::wstring argNumber, type, inValue, outValue;  // the table's column heads
  std::wstring directionIn, directionOut, directionInout;
};

// One function argument: its value in, its value out and its direction (0 in, 1 out,
// 2 inout). The engine keeps the arguments of its last call so; the page shows the values
// as given.
struct ArgsArrayEntry {
  std::wstring inValue;
  std::wstring outValue;
  long direction = 0;
};

// The record of the engine's last test run or function call that the page shows: what the
// run or call was, what the engine read of the runner for it (run name, test set, ids) and
// the connection the page's button opens the runner's report with.
struct SnapshotValues {
  bool functionCall = false;
  // Test run.
  long testId = 0;
  long runId = 0;
  std::wstring testPath;
  std::wstring runName;
  std::wstring testSet;  // its line is left out when empty
  std::wstring server;
  std::wstring database;
  std::wstring user;
  std::wstring protectedPassword;  // already in its protected form
  // Function call.
  std::wstring modulePath;
  std::wstring functionName;
  std::wstring returnValue;
  std::vector<ArgsArrayEntry> arguments;  // no table when empty
  SnapshotTexts texts;
};

// The page, with "\n" line ends. Every value shown is escaped as HTML text and every value
// in the button's script as a double-quoted script string, so runner- or server-supplied
// text can neither add markup nor leave the script string; values without such characters
// stand as they are.
std::wstring ComposeSnapshotPage(const SnapshotValues& values);

// & < > " ' as character references.
std::wstring EscapeHtml(std::wstring_view text);

// The contents of a double-quoted script string that denotes text: \ " line feed and
// carriage return as \\ \" \n \r, U+2028 and U+2029 as \u2028 \u2029, and '<' as \x3C so
// that no value can end the script block.
std::wstring EscapeScriptString(std::wstring_view text);

}  // namespace pontis
