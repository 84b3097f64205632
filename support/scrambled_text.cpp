/*
 * Converts between plain bytes and a hexadecimal form headed by a start value. Both directions XOR
 * the bytes with the same bit stream grown from that start, so a second pass restores them.
 * Decoding first sorts out texts that lack the form and are handed back as they are.
 */
#include "support/scrambled_text.h"

#include <cstring>

namespace pontis {

namespace {

constexpr std::size_t kStartDigits = 8;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Runs the register over the bytes in place; the same call scrambles and unscrambles.
void Transform(std::string& bytes, std::uint32_t start) {
  std::uint32_t r = start;
  for (char& c : bytes) {
    unsigned b = static_cast<unsigned char>(c);
    // Each 1 shifted out of the register flips one bit of the byte, highest bit first. The
    // register runs on from byte to byte, so a byte's result depends on its position.
    for (int n = 7; n >= 0; --n) {
      if (r & 1u) {
        // With start 1, the first step flips 0x80 and leaves the mask itself in the register.
        r = (r >> 1) ^ kScrambleFeedbackMask;
        b ^= 1u << n;
      } else {
        r >>= 1;
      }
    }
    c = static_cast<char>(static_cast<unsigned char>(b));
  }
}

void AppendHexByte(std::string& out, unsigned value) {
  static const char kDigits[] = "0123456789abcdef";
  out.push_back(kDigits[(value >> 4) & 0xFu]);
  out.push_back(kDigits[value & 0xFu]);
}

}  // namespace

std::optional<std::string> DecodeScrambledText(const char* text) {
  if (text == nullptr) return std::nullopt;
  const std::string_view digits(text, std::strlen(text));
  if (digits.empty()) return std::string();
  for (char c : digits) {
    if (HexValue(c) < 0) return std::string(digits);
  }

  if (digits.size() < kStartDigits) return std::string(digits);
  if (digits.size() < kStartDigits + 2) {
    if (digits.size() == kStartDigits) return std::nullopt;
    return std::string();
  }

  std::uint32_t start = 0;
  for (std::size_t i = 0; i < kStartDigits; ++i) {
    start = (start << 4) | static_cast<std::uint32_t>(HexValue(digits[i]));
  }

  // Integer division drops an odd last digit: 13 digits give (13 - 8) / 2 = 2 bytes.
  const std::size_t count = (digits.size() - kStartDigits) / 2;
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = kStartDigits + 2 * i;
    // The digits were checked above, so HexValue cannot give -1 here.
    bytes[i] = static_cast<char>((HexValue(digits[at]) << 4) | HexValue(digits[at + 1]));
  }
  Transform(bytes, start);
  return bytes;
}

std::string ScrambleText(std::string_view plain, std::uint32_t start) {
  std::string out;
  out.reserve(kStartDigits + 2 * plain.size() + 1);
  for (int shift = 24; shift >= 0; shift -= 8) AppendHexByte(out, (start >> shift) & 0xFFu);

  if (plain.empty()) {
    // Eight digits alone would stand for no text at all.
    out.push_back('0');
    return out;
  }
  std::string bytes(plain);
  Transform(bytes, start);
  for (char c : bytes) AppendHexByte(out, static_cast<unsigned char>(c));
  return out;
}

}  // namespace pontis
