// libFuzzer target for the report opener's address rule. Input fields: an address, and the
// drives that are this machine's own (bit n of the field's first unit: the n-th letter,
// counted modulo 16, either case). The rule must agree with a second reading of it: the
// address lowered in ASCII matched against one pattern of the forms it accepts, the drive
// asked about at the pattern's letter, once at most.

#include <cstddef>
#include <cstdint>
#include <regex>
#include <string>

#include "reporting/local_page.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) pontis::fuzz::Fail("address_fuzzer", what);
}

std::wstring AsciiLowered(std::wstring text) {
  for (wchar_t& c : text) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return text;
}

// The forms a local page takes: an optional file: scheme with three slashes, "//localhost/"
// or two slashes, then a drive letter, ':' or '|', and a slash or backslash.
const std::wregex& LocalForms() {
  static const std::wregex forms(L"^(file:(///|//localhost/|//)?)?([a-z])[:|][\\\\/]");
  return forms;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pontis::fuzz::FieldReader input(data, size);
  const std::wstring address = input.Next();
  const unsigned ownDrives = input.NextNumber();
  const auto own = [&](wchar_t letter) {
    const wchar_t lower = AsciiLowered(std::wstring(1, letter))[0];
    return ((ownDrives >> ((lower - L'a') % 16)) & 1u) != 0;
  };

  std::wstring asked;
  const bool local = pontis::IsLocalDrivePage(address, [&](wchar_t letter) {
    asked.push_back(letter);
    return own(letter);
  });

  std::wsmatch match;
  const std::wstring lowered = AsciiLowered(address);
  if (std::regex_search(lowered, match, LocalForms())) {
    const wchar_t letter = address[static_cast<std::size_t>(match.position(3))];
    Check(asked == std::wstring(1, letter), "not asked once about the drive of the address");
    Check(local == own(letter), "the drive's answer not taken");
  } else {
    Check(asked.empty(), "a drive asked about for an address of no drive");
    Check(!local, "an address of no local drive taken as local");
  }
  return 0;
}
