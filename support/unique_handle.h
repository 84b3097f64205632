#pragma once
// One move-only owner for every resource that is not a COM pointer, BSTR, VARIANT, SAFEARRAY
// or block of COM's task allocator (support/com/owners.h): registry keys, file handles,
// system-allocated blobs, type descriptions, a COM initialisation, a secret text. It has the verbs of the COM owners:
//   get()     - the raw value; ownership stays with the owner.
//   reset(v)  - frees the current value and takes over v.
//   release() - gives the value up to the caller, who then owns it; the owner is left empty.
//   receive() - frees the current value and returns its address, for an out parameter
//               through which a callee hands over a value the owner then owns.
//
// Traits say what empty is and how a value is freed:
//   using Type = ...;
//   static Type Empty() noexcept;
//   static bool IsValid(const Type& value) noexcept;
//   void Free(Type value) noexcept;   // may be non-static: traits may carry what frees
// Traits with state (for instance the type information a description came from) are
// handed to the constructor and travel with the value on a move.

#include <utility>

namespace pontis {

template <class Traits>
class UniqueHandle : private Traits {
 public:
  using Type = typename Traits::Type;

  UniqueHandle() noexcept : value_(Traits::Empty()) {}
  // Takes over value.
  explicit UniqueHandle(Type value, Traits traits = Traits()) noexcept
      : Traits(std::move(traits)), value_(std::move(value)) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept
      : Traits(static_cast<Traits&&>(other)), value_(std::exchange(other.value_, Traits::Empty())) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      reset();
      static_cast<Traits&>(*this) = static_cast<Traits&&>(other);
      value_ = std::exchange(other.value_, Traits::Empty());
    }
    return *this;
  }
  ~UniqueHandle() { reset(); }

  const Type& get() const noexcept { return value_; }
  // For a pointer type: the members of what it points at.
  Type operator->() const noexcept { return value_; }
  bool valid() const noexcept { return Traits::IsValid(value_); }
  explicit operator bool() const noexcept { return valid(); }

  void reset(Type value = Traits::Empty()) noexcept {
    Type old = std::exchange(value_, std::move(value));
    if (Traits::IsValid(old)) Traits::Free(std::move(old));
  }
  [[nodiscard]] Type release() noexcept { return std::exchange(value_, Traits::Empty()); }
  Type* receive() noexcept {
    reset();
    return &value_;
  }

 private:
  Type value_;
};

}  // namespace pontis
