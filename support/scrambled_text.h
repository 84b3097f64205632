#pragma once
// Scrambled texts: a hexadecimal form that host scripts may use for a password instead of
// the plain text. The form is 8 digits of a 32-bit start value S (most significant first),
// then 2 digits per text byte, each byte passed through a shift-register transform that
// depends only on S and the feedback mask.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pontis {

// Feedback mask of the transform's right-shifting 32-bit register: taps 32, 22, 2, 1 of the
// primitive polynomial x^32 + x^22 + x^2 + x + 1, so every non-zero start runs through all
// 2^32 - 1 register states before one repeats. Whatever produces scrambled texts for host
// scripts must use this very value; changing it makes every existing scrambled text
// decode to garbage. A start of 0 keeps the register at 0 and leaves the bytes unchanged.
constexpr std::uint32_t kScrambleFeedbackMask = 0x80200003u;

// Turns a scrambled text back into its bytes. A text that does not have the scrambled form
// (empty, any non-hexadecimal character, fewer than 8 digits) comes back unchanged, so a
// plain password passes through. Exactly 8 digits stand for no text (nullopt); 8 digits and
// one more stand for the empty text. An odd last digit is ignored. The result may hold zero
// bytes; its size() counts all of them. A null text gives nullopt.
std::optional<std::string> DecodeScrambledText(const char* text);

// The scrambled form of `plain` with the given start value: 8 + 2 * size lower-case digits.
// An empty text gives the 9-digit form, so that it decodes to the empty text again.
std::string ScrambleText(std::string_view plain, std::uint32_t start);

}  // namespace pontis
