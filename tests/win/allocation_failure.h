#pragma once
// Allocation failure on demand, for paths that must hold when memory runs out: the test
// program replaces the global operator new so that a chosen allocation of the calling
// thread throws std::bad_alloc. The allocation sweep fails each allocation of an operation
// in turn.

#include <functional>
#include <string>

namespace pontis::test {

// While it lives, the nth allocation (counted from 1) that the calling thread makes through
// operator new throws std::bad_alloc, once; every other allocation succeeds.
class FailNthAllocation {
 public:
  explicit FailNthAllocation(long nth) noexcept;
  ~FailNthAllocation();
  FailNthAllocation(const FailNthAllocation&) = delete;
  FailNthAllocation& operator=(const FailNthAllocation&) = delete;

  // Whether that allocation was made (and failed).
  bool failed() const noexcept;
};

// Runs attempt(nth) for nth = 1, 2, ...: each attempt sets up what it needs, makes the
// operation under FailNthAllocation(nth), checks what it must and answers whether that
// allocation was made. The sweep ends with the first attempt in which it was not (the
// operation made fewer allocations: it ran whole). A termination meanwhile (an exception
// that left a noexcept function) names the case before the program ends. Each attempt
// counts as one case of the sweep, whose figures the program prints at its end; returns
// the cases of this sweep.
long SweepAllocations(const std::string& label, const std::function<bool(long nth)>& attempt);

}  // namespace pontis::test
