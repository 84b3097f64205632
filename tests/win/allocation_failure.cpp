/*
 * Routes the program's plain operator new and new[] through one malloc-based function that counts
 * down a per-thread number and throws when it reaches zero. FailNthAllocation sets and clears that
 * number; SweepAllocations calls its attempt with rising numbers until one reports no failure,
 * then adds cases and time to a per-label table. A googletest environment prints the table after
 * the tests.
 */
#include "tests/win/allocation_failure.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <new>

namespace pontis::test {
namespace {

thread_local long t_allocationsLeft = 0;  // 0: no failure armed
thread_local bool t_failed = false;

void* Allocate(std::size_t size) {
  // With nth = 3 the count goes 3, 2, 1, and the third call brings it to 0 and throws. Zero also
  // means disarmed, so allocations made while the exception unwinds go through.
  if (t_allocationsLeft > 0 && --t_allocationsLeft == 0) {
    t_failed = true;
    throw std::bad_alloc();
  }
  // malloc(0) may return null, which the next line would take for exhausted memory.
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (!memory) throw std::bad_alloc();
  return memory;
}

// The case in progress, for the report of a termination: plain characters, written before
// the sweep arms a failure.
char g_caseLabel[160] = "";
long g_caseNth = 0;

[[noreturn]] void ReportTermination() {
  std::fprintf(stderr, "allocation sweep: terminated in \"%s\" with allocation %ld failing\n", g_caseLabel, g_caseNth);
  std::fflush(stderr);
  std::abort();
}

// The sweeps' figures: cases and milliseconds per label, printed once all tests have run.
struct Figures {
  long cases = 0;
  unsigned long ms = 0;
};
std::map<std::string, Figures>& Swept() {
  static std::map<std::string, Figures> swept;
  return swept;
}

class SweepFigures : public testing::Environment {
 public:
  void TearDown() override {
    Figures total;
    for (const auto& [label, figures] : Swept()) {
      total.cases += figures.cases;
      total.ms += figures.ms;
    }
    if (total.cases == 0) return;
    std::printf("allocation sweep: %ld cases in %lu ms\n", total.cases, total.ms);
    for (const auto& [label, figures] : Swept()) {
      std::printf("allocation sweep:   %s: %ld cases, %lu ms\n", label.c_str(), figures.cases, figures.ms);
    }
  }
};
// googletest takes ownership of the environment and deletes it.
testing::Environment* const g_sweepFigures = testing::AddGlobalTestEnvironment(new SweepFigures);

}  // namespace

FailNthAllocation::FailNthAllocation(long nth) noexcept {
  t_allocationsLeft = nth;
  t_failed = false;
}

// Disarms a count the operation never reached, which would otherwise fail a later allocation of
// the thread.
FailNthAllocation::~FailNthAllocation() { t_allocationsLeft = 0; }

bool FailNthAllocation::failed() const noexcept { return t_failed; }

long SweepAllocations(const std::string& label, const std::function<bool(long nth)>& attempt) {
  std::snprintf(g_caseLabel, sizeof(g_caseLabel), "%s", label.c_str());
  const std::terminate_handler previous = std::set_terminate(ReportTermination);
  const DWORD start = GetTickCount();
  long nth = 1;
  // For an operation with 4 allocations, attempts 1 to 4 each fail one and the fifth runs whole,
  // leaving nth = 5, the number of cases.
  for (; nth < 100000; ++nth) {
    g_caseNth = nth;
    if (!attempt(nth)) break;
  }
  std::set_terminate(previous);
  EXPECT_LT(nth, 100000) << label << ": every allocation failed";
  Figures& figures = Swept()[label];
  figures.cases += nth;
  // The unsigned difference stays right when the tick count wraps.
  figures.ms += GetTickCount() - start;
  return nth;
}

}  // namespace pontis::test

// The program's allocation functions; the aligned forms keep their own pair.
void* operator new(std::size_t size) { return pontis::test::Allocate(size); }
void* operator new[](std::size_t size) { return pontis::test::Allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
