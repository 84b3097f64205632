/*
 * Counts down the calling thread's allocations in every replaced operator new and throws once when
 * the count runs out; malloc and free do the real work.
 */
#include "tests/win/allocation_failure.h"

#include <cstdlib>
#include <new>

namespace pontis::test {
namespace {

thread_local long t_allocationsLeft = 0;  // 0: no failure armed
thread_local bool t_failed = false;

void* Allocate(std::size_t size) {
  // With 2 armed, the first allocation lowers the count to 1 and succeeds, the second reaches 0
  // and throws. At 0 the countdown is skipped, so later ones succeed.
  if (t_allocationsLeft > 0 && --t_allocationsLeft == 0) {
    t_failed = true;
    throw std::bad_alloc();
  }
  // malloc(0) may return null, which must not look like a failure.
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (!memory) throw std::bad_alloc();
  return memory;
}

}  // namespace

FailNthAllocation::FailNthAllocation(long nth) noexcept {
  t_allocationsLeft = nth;
  t_failed = false;
}

FailNthAllocation::~FailNthAllocation() { t_allocationsLeft = 0; }

bool FailNthAllocation::failed() const noexcept { return t_failed; }

}  // namespace pontis::test

// The program's allocation functions; the aligned forms keep their own pair.
void* operator new(std::size_t size) { return pontis::test::Allocate(size); }
void* operator new[](std::size_t size) { return pontis::test::Allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
