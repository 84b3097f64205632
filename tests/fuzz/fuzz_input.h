#pragma once
// Shared reading of fuzz inputs as the module's wide texts, for the fuzz targets of the rules.
//
// An input is a row of fields split at the byte 0x01. In a field each byte below 0xF0 is
// the UTF-16 unit of the same value; a byte from 0xF0 up takes the next two bytes as one
// unit (high byte first), so any unit (surrogates, U+2028) can be reached while the seeds
// stay readable text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace pontis::fuzz {

constexpr std::uint8_t kFieldSeparator = 0x01;
constexpr std::uint8_t kUnitEscape = 0xF0;

[[noreturn]] inline void Fail(const char* target, const char* what) {
  std::fprintf(stderr, "%s: %s\n", target, what);
  std::abort();
}

class FieldReader {
 public:
  FieldReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool AtEnd() const { return pos_ >= size_; }

  // The next field; the empty text once the input is used up.
  std::wstring Next() {
    std::wstring field;
    while (pos_ < size_ && data_[pos_] != kFieldSeparator) {
      const std::uint8_t b = data_[pos_++];
      if (b < kUnitEscape) {
        field.push_back(static_cast<wchar_t>(b));
      } else if (pos_ + 1 < size_) {
        field.push_back(static_cast<wchar_t>((data_[pos_] << 8) | data_[pos_ + 1]));
        pos_ += 2;
      } else {
        pos_ = size_;
      }
    }
    if (pos_ < size_) ++pos_;  // the separator
    return field;
  }

  // The first unit of the next field, as a small number for flags and counts (0 when empty).
  unsigned NextNumber() {
    const std::wstring field = Next();
    return field.empty() ? 0u : static_cast<unsigned>(field[0]);
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

inline std::size_t Count(const std::wstring& text, const std::wstring& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

}  // namespace pontis::fuzz
