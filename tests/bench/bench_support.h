#pragma once
// What the benchmarks share: the performance counter, figures over a series of samples,
// CPU times, and registering the local-server stand-in runner beside the program.

#include <windows.h>

#include <string>
#include <vector>

#include "support/com/owners.h"
#include "tests/win/test_support.h"

namespace pontis::bench {

// The performance counter, and the milliseconds between two of its readings.
LONGLONG Now() noexcept;
double Ms(LONGLONG from, LONGLONG to) noexcept;

// The value at fraction p (0 to 1) of the sorted samples; 0 for none.
double Percentile(std::vector<double> values, double p);
double Median(const std::vector<double>& values);
double Worst(const std::vector<double>& values);

// CPU seconds (kernel and user) of the whole process and of the calling thread.
double ProcessCpuSeconds() noexcept;
double ThreadCpuSeconds() noexcept;

// Runs standin_runner.exe from the program folder with one switch (/regserver,
// /unregserver) and waits for it; true when it ended with 0.
bool RunStandinServer(const wchar_t* option);

// The program folder and temporary folders are the tests' own.
using test::ProgramFolder;
using test::TempFolder;

// The trailing arguments of a host script's function call, as the script engine passes
// them: a SAFEARRAY of a literal ("literal") and references to two script variables, one
// empty and one holding "in value". Refill puts them back as they were before a call.
struct ScriptArguments {
  ScriptArguments();
  ScriptArguments(const ScriptArguments&) = delete;
  ScriptArguments& operator=(const ScriptArguments&) = delete;
  ~ScriptArguments();
  void Refill();

  Variant emptyVariable;
  Variant filledVariable;
  SafeArray array;
};

}  // namespace pontis::bench
