// The dispatch fuzzer with a fixed seed: a few thousand random IDispatch calls on the three
// classes, each child process of pontis_dispatch_fuzz.exe counted when it crashes or hangs.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/win/test_support.h"

namespace pontis::test {
namespace {

TEST(DispatchFuzz, FixedSeedCallsNeitherCrashNorHang) {
  const std::wstring program = ProgramFolder() + L"\\pontis_dispatch_fuzz.exe";
  ASSERT_NE(GetFileAttributesW(program.c_str()), INVALID_FILE_ATTRIBUTES) << "pontis_dispatch_fuzz.exe not built";
  std::string output;
  const auto code = RunProcess(L"\"" + program + L"\" 20261218 3000", ProgramFolder(), &output, 240000);
  ASSERT_TRUE(code.has_value()) << "the fuzzer did not end in time\n" << output;
  unsigned calls = 0, crashes = 0, hangs = 0, children = 0;
  const size_t summary = output.rfind("calls ");
  ASSERT_NE(summary, std::string::npos) << output;
  ASSERT_EQ(std::sscanf(output.c_str() + summary, "calls %u crashes %u hangs %u children %u", &calls, &crashes,
                        &hangs, &children),
            4)
      << output;
  std::printf("dispatch fuzzer, seed 20261218: %u calls, %u crashes, %u hangs\n", calls, crashes, hangs);
  EXPECT_EQ(calls, 3000u);
  EXPECT_EQ(crashes, 0u) << output.substr(0, 4000);
  EXPECT_EQ(hangs, 0u) << output.substr(0, 4000);
  EXPECT_EQ(*code, 0u);
}

}  // namespace
}  // namespace pontis::test
