/*
 * Pins down the scrambled text form in both directions, with fixed vectors, round trips and texts
 * that are not in the form at all. The form is eight hex digits of a 32-bit start value followed
 * by two digits for each byte, or by a single 0 when the text is empty. Decoding answers with an
 * optional, so that a missing text, an empty text and a text returned unchanged stay distinct.
 * Scrambling takes the start value as an argument, which makes its output repeatable and lets the
 * tests compare exact digits.
 */
#include "support/scrambled_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace pontis {
namespace {

using namespace std::string_literals;

TEST(DecodeScrambledTextTest, NullGivesNone) { EXPECT_EQ(DecodeScrambledText(nullptr), std::nullopt); }

// Two things make a text fall outside the form: a character that is no hex digit, or fewer than
// eight digits. "1234567" is all hex and still comes back as it is, because seven digits cannot
// hold a start value.
TEST(DecodeScrambledTextTest, TextsWithoutTheScrambledFormComeBackUnchanged) {
  const char* const kCases[] = {
      "",
      "Password1!",
      "abc def01234",       // a blank among hex digits
      "0x1234567890",       // the x
      "1234567890abcdeg",   // last character not hex
      "-123456789",
      "1",
      "1234567",
      "ABCDEFa",
  };
  for (size_t i = 0; i < sizeof(kCases) / sizeof(kCases[0]); ++i) {
    EXPECT_EQ(DecodeScrambledText(kCases[i]), std::optional<std::string>(kCases[i])) << "case " << i;
  }
}

// Eight digits are a start value with nothing after it, which counts as no text. The ninth digit
// is half a byte and is ignored, leaving zero bytes of text, whatever that digit is.
TEST(DecodeScrambledTextTest, EightDigitsGiveNoTextNineGiveEmptyText) {
  EXPECT_EQ(DecodeScrambledText("00000000"), std::nullopt);
  EXPECT_EQ(DecodeScrambledText("DEADbeef"), std::nullopt);
  EXPECT_EQ(DecodeScrambledText("000000010"), std::optional<std::string>(""));
  EXPECT_EQ(DecodeScrambledText("DEADbeefF"), std::optional<std::string>(""));
}

// Worked out by hand for S = 1, mask 0x80200003: the register's low bit is 1,1,0,1,1,0,1,1
// over bits 7..0 of the first byte, so that byte is XORed with 0xDB; 'A' (0x41) becomes 0x9A.
// The longer vectors come from an independent implementation of the same transform.
TEST(DecodeScrambledTextTest, KnownVectors) {
  struct Case {
    const char* scrambled;
    // A std::string, since some plain texts hold zero bytes and a C string comparison would stop
    // at the first one.
    std::string plain;
  };
  const Case kCases[] = {
      {"000000019a", "A"},
      {"000000019A", "A"},
      {"000000019a5", "A"},  // odd last digit ignored
      {"12345678435753c4f07b", "Pontis"},
      {"12345678435753C4F07B", "Pontis"},
      {"deadbeef9fd81f08", "\x00\xff\x80" "a"s},
      {"1234567890", "\x83"s},  // a plain password of ten hex digits is taken as scrambled
      {"00000000610062", "a\0b"s},  // start 0 leaves bytes as they are; the zero byte is kept
  };
  for (size_t i = 0; i < sizeof(kCases) / sizeof(kCases[0]); ++i) {
    const std::optional<std::string> decoded = DecodeScrambledText(kCases[i].scrambled);
    ASSERT_TRUE(decoded.has_value()) << "case " << i;
    EXPECT_EQ(*decoded, kCases[i].plain) << "case " << i;
  }
}

TEST(ScrambleTextTest, KnownVectors) {
  EXPECT_EQ(ScrambleText("A", 1), "000000019a");
  EXPECT_EQ(ScrambleText("Pontis", 0x12345678), "12345678435753c4f07b");
  // The literal is split before "a" because a hex escape takes every hex digit that follows, and
  // "\x80a" would be read as one character.
  EXPECT_EQ(ScrambleText("\x00\xff\x80" "a"s, 0xDEADBEEF), "deadbeef9fd81f08");
}

TEST(ScrambleTextTest, EmptyTextGivesTheFormOfTheEmptyText) {
  const std::string scrambled = ScrambleText("", 0xCAFEF00D);
  EXPECT_EQ(scrambled, "cafef00d0");
  EXPECT_EQ(DecodeScrambledText(scrambled.c_str()), std::optional<std::string>(""));
}

TEST(ScrambleTextTest, RoundTripGivesTheBytesBack) {
  std::string allBytes;
  // Counts in an int: a char cannot hold 256, so a char counter would never end the loop.
  for (int b = 0; b < 256; ++b) allBytes.push_back(static_cast<char>(b));
  std::string longText;
  for (int i = 0; i < 5000; ++i) longText.push_back(static_cast<char>('a' + i % 26));
  const std::string kTexts[] = {"", "x", "Pontis", "pass word\twith\nblanks", "\0"s,
                                "ab\0\0cd"s, "\x80\xfe\xff"s, allBytes, longText};
  const std::uint32_t kStarts[] = {0, 1, 0x80000000u, 0xFFFFFFFFu, 0x12345678u, 0x9E3779B9u};

  for (size_t t = 0; t < sizeof(kTexts) / sizeof(kTexts[0]); ++t) {
    for (size_t s = 0; s < sizeof(kStarts) / sizeof(kStarts[0]); ++s) {
      const std::string scrambled = ScrambleText(kTexts[t], kStarts[s]);
      // "Pontis" has six bytes, so 8 + 2 * 6 = 20 digits; the empty text has the eight start
      // digits and its one marker digit.
      const size_t digits = kTexts[t].empty() ? 9 : 8 + 2 * kTexts[t].size();
      EXPECT_EQ(scrambled.size(), digits) << "text " << t << " start " << s;
      EXPECT_EQ(scrambled.find_first_not_of("0123456789abcdef"), std::string::npos)
          << "text " << t << " start " << s;
      const std::optional<std::string> decoded = DecodeScrambledText(scrambled.c_str());
      ASSERT_TRUE(decoded.has_value()) << "text " << t << " start " << s;
      EXPECT_EQ(*decoded, kTexts[t]) << "text " << t << " start " << s;
    }
  }
}

TEST(ScrambleTextTest, NonZeroStartChangesTheBytes) {
  // Guards against a transform that leaves the text readable.
  const std::string plain = "secret password";
  const std::string scrambled = ScrambleText(plain, 0x0BADF00Du);
  std::string plainDigits;
  for (char c : plain) {
    static const char kHex[] = "0123456789abcdef";
    // A char may be negative, and shifting it unconverted would give a negative index; the mask in
    // the next line already yields 0 to 15 for any char.
    plainDigits.push_back(kHex[static_cast<unsigned char>(c) >> 4]);
    plainDigits.push_back(kHex[c & 0xF]);
  }
  // Skips the eight start digits, so that only the digits of the text are compared.
  EXPECT_NE(scrambled.substr(8), plainDigits);
}

TEST(ScrambleTextTest, DecodedTextScramblesToTheSameDigits) {
  // These are lower-case with an even number of digits, as ScrambleText writes them; an upper-case
  // or odd-length text would decode but not come back digit for digit.
  const char* const kScrambled[] = {"12345678435753c4f07b", "deadbeef9fd81f08", "ffffffff00112233445566",
                                    "80000000ff"};
  for (size_t i = 0; i < sizeof(kScrambled) / sizeof(kScrambled[0]); ++i) {
    const std::string text = kScrambled[i];
    const std::optional<std::string> decoded = DecodeScrambledText(text.c_str());
    ASSERT_TRUE(decoded.has_value()) << "case " << i;
    const std::uint32_t start = static_cast<std::uint32_t>(std::stoul(text.substr(0, 8), nullptr, 16));
    EXPECT_EQ(ScrambleText(*decoded, start), text) << "case " << i;
  }
}

}  // namespace
}  // namespace pontis
