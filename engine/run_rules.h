#pragma once
// Rules of a test run and a function call that need no Windows: automation booleans,
// comparing add-in lists, the runner's command line, connection names, test parameter
// encoding, results folder names and the run id. The engine calls them with BSTR contents.

#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace pontis {

// Automation booleans as the script's flags arrive: only their low 16 bits count, and the
// automation true value has all of them set.
bool IsAutomationTrue(long flag);        // all of the low 16 bits set
bool HasAnyLowWordBit(long flag);        // any of them set

// An add-in list as the runner gives it ("A,B,C") made comparable: white space around the
// whole text trimmed, upper-cased, split at commas, empty tokens dropped. Tokens keep their
// own blanks, so "A, B" holds "A" and " B".
std::set<std::wstring> AddinSet(std::wstring_view list);

struct AddinComparison {
  bool missing = false;          // the item needs an add-in the runner has not loaded
  std::set<std::wstring> extra;  // loaded add-ins the item does not need; meaningful only
                                 // when nothing is missing
};

// Compares the runner's loaded add-ins with those an item requires; both lists are
// prepared as AddinSet does.
AddinComparison CompareAddins(std::wstring_view loaded, std::wstring_view required);

// The runner's launch command line. extraParameters is the script's text and already ends
// with a blank when it is set; addins is passed on unchanged. "-addins none" and
// "-start_minimized on" are only given to runners of generation 2 and later.
std::wstring BuildLaunchCommandLine(std::wstring_view extraParameters, std::wstring_view addins,
                                    bool allowNoAddins, bool runMinimized, long generation);

// The host's server address without its final '\' or '/'; only one character is dropped.
std::wstring DropTrailingSeparator(std::wstring_view server);

// The Archeon database name the runner connects to: "domain.project", or the project alone
// when there is no domain.
std::wstring DatabaseName(std::wstring_view domain, std::wstring_view project);

// The call time-out in milliseconds as the runner takes it: seconds x 1000, computed
// without overflow and held to the 32-bit range of the runner's parameter.
long CallTimeoutMilliseconds(long seconds);

// The text after the last backslash, or the whole text when it has none.
std::wstring AfterLastBackslash(std::wstring_view text);

// One name/value pair of the encoded parameter string: !$$@name!$$@"value". Nothing is
// escaped; the runner expects the text as it is.
std::wstring EncodeParameterPair(std::wstring_view name, std::wstring_view value);

// True when a results folder name holds one of / * ? < > " | (backslash and colon are
// allowed, so a full path is accepted).
bool HasInvalidResultsCharacter(std::wstring_view folder);

// The results path of a file-system run: the folder when it is a full path, else
// testPath\folder; while `exists` reports the candidate taken, "_1", "_2", ... is appended
// to it. An empty folder gives an empty path (the runner then chooses) and `exists` is not
// asked. The caller has rejected invalid characters first. Only looks: the runner creates
// the folder.
std::wstring MakeResultsPath(std::wstring_view testPath, std::wstring_view resultsFolder,
                             const std::function<bool(const std::wstring&)>& exists);

// The leading decimal integer of a text (white space and a sign may come first), 0 when
// there is none. Values outside the 32-bit range are clamped to it on every platform.
long LeadingInteger(std::wstring_view text);

}  // namespace pontis
