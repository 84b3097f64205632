#pragma once
// Allocation failure on demand, for paths that must hold when memory runs out: the test
// program replaces the global operator new so that a chosen allocation of the calling
// thread throws std::bad_alloc.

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

}  // namespace pontis::test
