/*
 * Turns flags, add-in lists, names and numbers into the forms that runner calls and launches need,
 * without calling the runner or the host itself. The functions share no mutable state, so they can
 * be called in any order. Only the results path depends on the outside world, through the
 * existence test its caller passes in. Numbers out of range are clamped to 32 bits rather than
 * reported as errors.
 */
#include "engine/run_rules.h"

#include <cstdint>
#include <cwctype>

#include "engine/contracts/result_codes.h"
#include "support/paths.h"

namespace pontis {

namespace {

// The low 16 bits of an automation boolean; the true value -1 has all of them set.
constexpr unsigned long kAutomationTrueMask = 0xFFFFu;

// Colon and backslash are absent, so a full path such as C:\runs\a passes.
constexpr std::wstring_view kInvalidResultsCharacters = L"/*?<>\"|";

bool IsSpace(wchar_t c) { return std::iswspace(static_cast<std::wint_t>(c)) != 0; }

}  // namespace

// Both -1 and 65535 count as true, but 1 does not.
bool IsAutomationTrue(long flag) {
  return (static_cast<unsigned long>(flag) & kAutomationTrueMask) == kAutomationTrueMask;
}

bool HasAnyLowWordBit(long flag) { return (static_cast<unsigned long>(flag) & kAutomationTrueMask) != 0; }

// Names are upper-cased and empty ones dropped, so "Web,,WEB" gives one entry. Only the ends of
// the whole list are trimmed; spaces beside an inner comma stay in the name.
std::set<std::wstring> AddinSet(std::wstring_view list) {
  size_t begin = 0;
  size_t end = list.size();
  while (begin < end && IsSpace(list[begin])) ++begin;
  while (end > begin && IsSpace(list[end - 1])) --end;

  std::set<std::wstring> tokens;
  std::wstring token;
  for (size_t i = begin; i <= end; ++i) {
    // The extra pass at i == end stores the last name; that test must come first, because
    // list[end] may lie outside the view.
    if (i == end || list[i] == L',') {
      if (!token.empty()) tokens.insert(token);
      token.clear();
    } else {
      token.push_back(static_cast<wchar_t>(std::towupper(static_cast<std::wint_t>(list[i]))));
    }
  }
  return tokens;
}

// Loaded "A,B,C" against required "a,c" leaves B as extra. The loop stops at the first missing
// add-in, so extra is complete only when missing is false.
AddinComparison CompareAddins(std::wstring_view loaded, std::wstring_view required) {
  AddinComparison result;
  result.extra = AddinSet(loaded);
  for (const std::wstring& token : AddinSet(required)) {
    if (result.extra.erase(token) == 0) {
      result.missing = true;
      break;
    }
  }
  return result;
}

std::wstring BuildLaunchCommandLine(std::wstring_view extraParameters, std::wstring_view addins,
                                    bool allowNoAddins, bool runMinimized, long generation) {
  std::wstring line(extraParameters);
  line.append(kRunnerLaunchOptions);
  if (!addins.empty()) {
    line.append(L" -addins ").append(addins);
  } else if (allowNoAddins && generation > 1) {
    line.append(L" -addins none");
  }
  if (runMinimized && generation > 1) line.append(L" -start_minimized on");
  return line;
}

// Removes at most one separator: "srv//" becomes "srv/".
std::wstring DropTrailingSeparator(std::wstring_view server) {
  if (!server.empty() && (server.back() == L'\\' || server.back() == L'/')) {
    server.remove_suffix(1);
  }
  return std::wstring(server);
}

std::wstring DatabaseName(std::wstring_view domain, std::wstring_view project) {
  if (domain.empty()) return std::wstring(project);
  std::wstring name(domain);
  name.append(L".").append(project);
  return name;
}

std::wstring AfterLastBackslash(std::wstring_view text) {
  const size_t last = text.rfind(L'\\');
  if (last == std::wstring_view::npos) return std::wstring(text);
  return std::wstring(text.substr(last + 1));
}

std::wstring EncodeParameterPair(std::wstring_view name, std::wstring_view value) {
  std::wstring pair(L"!$$@");
  pair.append(name).append(L"!$$@\"").append(value).append(L"\"");
  return pair;
}

bool HasInvalidResultsCharacter(std::wstring_view folder) {
  return folder.find_first_of(kInvalidResultsCharacters) != std::wstring_view::npos;
}

// With C:\t as the test path, Res as the folder, and both Res and Res_1 present there, the result
// is C:\t\Res_2.
std::wstring MakeResultsPath(std::wstring_view testPath, std::wstring_view resultsFolder,
                             const std::function<bool(const std::wstring&)>& exists) {
  if (resultsFolder.empty()) return std::wstring();

  std::wstring base;
  if (!IsFullPath(resultsFolder)) base.append(testPath).append(L"\\");
  base.append(resultsFolder);

  std::wstring candidate = base;
  // A 64-bit counter cannot run out in any real folder.
  for (unsigned long long counter = 1; exists(candidate); ++counter) {
    candidate = base;
    candidate.append(L"_").append(std::to_wstring(counter));
  }
  return candidate;
}

// long has 32 bits on Windows, so the product is made in 64: 2147484 seconds would overflow and is
// clamped to 2147483647.
long CallTimeoutMilliseconds(long seconds) {
  const long long milliseconds = static_cast<long long>(seconds) * 1000;
  if (milliseconds > INT32_MAX) return INT32_MAX;
  if (milliseconds < INT32_MIN) return INT32_MIN;
  return static_cast<long>(milliseconds);
}

// Text after the digits is ignored and no digits give 0: " -12ab" gives -12.
long LeadingInteger(std::wstring_view text) {
  constexpr long long kMax = INT32_MAX;
  constexpr long long kMin = INT32_MIN;

  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) {
    negative = text[i] == L'-';
    ++i;
  }
  // Accumulating stops once past the 32-bit range, so the magnitude never overflows.
  long long magnitude = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    if (magnitude <= kMax) magnitude = magnitude * 10 + (text[i] - L'0');
  }
  const long long value = negative ? -magnitude : magnitude;
  if (value > kMax) return static_cast<long>(kMax);
  if (value < kMin) return static_cast<long>(kMin);
  return static_cast<long>(value);
}

}  // namespace pontis
