// libFuzzer target for the scrambled-text decoding and its producer.
//
// tools/run-fuzz.sh builds it natively with Clang and runs it on a scratch copy of its seeds
// (corpus/decode/); a failing input is kept as crash-<hash> in its work folder, and passing
// that file alone to the target runs it again.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "support/scrambled_text.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "decode_fuzzer: %s\n", what);
  std::abort();
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// What the decoder promises for a zero-terminated text.
void CheckDecode(const std::string& text) {
  const std::optional<std::string> decoded = pontis::DecodeScrambledText(text.c_str());

  bool allHex = !text.empty();
  for (char c : text) allHex = allHex && IsHexDigit(c);

  if (!allHex || text.size() < 8) {
    if (!decoded || *decoded != text) Fail("a text without the scrambled form did not come back unchanged");
    return;
  }
  if (text.size() == 8) {
    if (decoded) Fail("eight digits did not give no text");
    return;
  }
  if (!decoded) Fail("more than eight digits gave no text");
  const std::size_t count = (text.size() - 8) / 2;
  if (decoded->size() != count) Fail("decoded length is not the number of digit pairs after the start");
  if (count == 0) return;

  const std::uint32_t start = static_cast<std::uint32_t>(std::strtoul(text.substr(0, 8).c_str(), nullptr, 16));
  if (pontis::ScrambleText(*decoded, start) != Lower(text.substr(0, 8 + 2 * count))) {
    Fail("scrambling the decoded text did not give the digits back");
  }
}

// Any bytes, zeros included, scrambled with any start, decode to themselves.
void CheckRoundTrip(const std::uint8_t* data, std::size_t size) {
  std::uint32_t start = 0;
  for (std::size_t i = 0; i < size && i < 4; ++i) start = (start << 8) | data[i];
  const std::string plain(reinterpret_cast<const char*>(data), size);

  const std::string scrambled = pontis::ScrambleText(plain, start);
  const std::optional<std::string> decoded = pontis::DecodeScrambledText(scrambled.c_str());
  if (!decoded || *decoded != plain) Fail("scramble then decode did not give the bytes back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  CheckDecode(bytes.substr(0, bytes.find('\0')));
  CheckRoundTrip(data, size);
  return 0;
}
