// libFuzzer target for the path rules: full paths, numbered page names, results folder
// names and the leading integer of a text. Input fields: a path or folder, a base name, an
// extension, a count of taken names (its first unit, so that counts past 239 need an escaped
// unit and most runs stay short) and a text for the integer.

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <string>

#include "engine/run_rules.h"
#include "support/paths.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) pontis::fuzz::Fail("paths_fuzzer", what);
}

bool IsAsciiLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

// The integer a C library reads, clamped to 32 bits, as the reference.
long ReferenceInteger(const std::wstring& text) {
  if (text.find(L'\0') != std::wstring::npos) return ReferenceInteger(text.substr(0, text.find(L'\0')));
  errno = 0;
  const long long value = std::wcstoll(text.c_str(), nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<long>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pontis::fuzz::FieldReader input(data, size);
  const std::wstring path = input.Next();
  const std::wstring base = input.Next();
  const std::wstring extension = input.Next();
  const unsigned taken = input.NextNumber() % 1100u;
  const std::wstring number = input.Next();

  const bool full = !path.empty() && (path[0] == L'\\' || (path.size() >= 2 && path[1] == L':' && IsAsciiLetter(path[0])));
  Check(pontis::IsFullPath(path) == full, "full path misjudged");

  // The first `taken` numbers are in use: the name is the next one, or none past 999.
  const std::wstring prefix = path + L"\\" + base;
  unsigned asked = 0;
  const std::wstring name = pontis::MakeNumberedName(path, base, extension, [&](const std::wstring& candidate) {
    // Asked in increasing order, each once: folder\base<n>.extension.
    Check(candidate == prefix + std::to_wstring(asked) + L"." + extension, "not the next candidate in order");
    return asked++ < taken;
  });
  Check(name == (taken < 1000 ? base + std::to_wstring(taken) : std::wstring()), "not the first free number");

  // A results folder: the next free of folder, folder_1, folder_2, ...
  const unsigned runs = taken % 40u;
  unsigned existsAsked = 0;
  const std::wstring results = pontis::MakeResultsPath(L"C:\\tests\\one", path, [&](const std::wstring&) {
    return existsAsked++ < runs;
  });
  if (path.empty()) {
    Check(results.empty() && existsAsked == 0, "an empty folder gave a path");
  } else {
    std::wstring expected = pontis::IsFullPath(path) ? path : L"C:\\tests\\one\\" + path;
    if (runs > 0) expected += L"_" + std::to_wstring(runs);
    Check(results == expected && existsAsked == runs + 1, "not the first free results folder");
  }

  Check(pontis::LeadingInteger(number) == ReferenceInteger(number), "the leading integer differs from the C library's");
  return 0;
}
