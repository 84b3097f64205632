/*
 * Supplies the measuring tools and the call arguments of the benchmarks. Times are taken as raw
 * counter readings with Now and turned into milliseconds afterwards by Ms; the samples then go
 * through Percentile, on which Median and Worst rest. ScriptArguments must be refilled before each
 * call that may change its variables.
 */
#include "tests/bench/bench_support.h"

#include <algorithm>

namespace pontis::bench {
namespace {

LONGLONG Frequency() noexcept {
  static const LONGLONG frequency = [] {
    LARGE_INTEGER value;
    QueryPerformanceFrequency(&value);
    return value.QuadPart;
  }();
  return frequency;
}

double Seconds(const FILETIME& t) noexcept {
  // FILETIME counts units of 100 ns: 15,000,000 of them are 1.5 s. The high half is widened before
  // the shift, which a 32-bit value could not take.
  return static_cast<double>((static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
}

}  // namespace

LONGLONG Now() noexcept {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

double Ms(LONGLONG from, LONGLONG to) noexcept {
  return static_cast<double>(to - from) * 1000.0 / static_cast<double>(Frequency());
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Picks the nearest sample and never averages: for four samples at p 0.5, 0.5 * 3 + 0.5 = 2
  // selects the third.
  const size_t index =
      std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
  return values[index];
}

double Median(const std::vector<double>& values) { return Percentile(values, 0.5); }

double Worst(const std::vector<double>& values) { return Percentile(values, 1.0); }

double ProcessCpuSeconds() noexcept {
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  return Seconds(kernel) + Seconds(user);
}

double ThreadCpuSeconds() noexcept {
  FILETIME created, exited, kernel, user;
  GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
  return Seconds(kernel) + Seconds(user);
}

bool RunStandinServer(const wchar_t* option) {
  const std::optional<DWORD> code =
      test::RunProcess(L"\"" + ProgramFolder() + L"\\standin_runner.exe\" " + option);
  // No exit code counts as failure too.
  return code && *code == 0;
}

ScriptArguments::ScriptArguments() : array(SafeArray::OfVariants(3)) { Refill(); }

ScriptArguments::~ScriptArguments() {
  VariantArrayAccess elements(array.get());
  VariantInit(&elements[1]);  // references only: nothing of theirs to free
  VariantInit(&elements[2]);
}

void ScriptArguments::Refill() {
  emptyVariable = Variant();
  filledVariable = Variant::FromText(L"in value");
  VariantArrayAccess elements(array.get());
  // Element 0 owns its text, so the previous one is freed first. The other two only point at
  // members of this object and are simply overwritten.
  VariantClear(&elements[0]);
  Variant::FromText(L"literal").release(&elements[0]);
  V_VT(&elements[1]) = VT_BYREF | VT_VARIANT;
  V_VARIANTREF(&elements[1]) = emptyVariable.get();
  V_VT(&elements[2]) = VT_BYREF | VT_VARIANT;
  V_VARIANTREF(&elements[2]) = filledVariable.get();
}

}  // namespace pontis::bench
