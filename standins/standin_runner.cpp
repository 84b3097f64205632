/*
 * Acts as a test runner behind its COM automation interface, without executing a real test. The
 * named operations run inside Op, log themselves through Answer and then read or change state_.
 * Opening a test loads a sample description from its folder into sample_; running it writes a
 * results file or run options and queues status texts, which GetRunnerStatus then hands out poll
 * by poll. Run names and a results location must be set before the run that is to use them. A real
 * window on its own thread follows the app_running and show_window flags.
 */
#include "standins/standin_runner.h"

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <utility>

#include "support/com/hresult.h"

namespace pontis::standins {

namespace {

using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;

constexpr wchar_t kSampleFile[] = L"kovrin-test.ini";
constexpr wchar_t kArcheonPrefix[] = L"Subject";
constexpr wchar_t kInputChannelClass[] = L"HalonSinchroniLekabaltHodaot";
constexpr wchar_t kMainWindowClass[] = L"CRVWClass";
constexpr wchar_t kMainWindowTitle[] = L"CRV";
// The rc for a test that cannot be opened: a path that is not an Archeon path, an Archeon test
// without a description, or a description that does not parse.
constexpr long kNotFound = -1;
// The rc of a run whose results folder or results.txt could not be created.
constexpr long kResultsNotWritable = -10001;

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring FullPath(const std::wstring& path) {
  wchar_t buffer[MAX_PATH * 2] = {};
  const DWORD size = GetFullPathNameW(path.c_str(), static_cast<DWORD>(std::size(buffer)), buffer, nullptr);
  // On success the size excludes the terminator; when the buffer is too small it is the size
  // needed. Both a failure and a path that does not fit therefore give back the path unchanged.
  return size > 0 && size < std::size(buffer) ? std::wstring(buffer, size) : path;
}

// Creates the folder and any missing folder above it.
bool CreateFolderTree(const std::wstring& folder) {
  if (IsFolder(folder)) return true;
  const size_t cut = folder.find_last_of(L'\\');
  // Recursion stops below a drive root. For C:\a\b it first handles C:\a, whose last backslash
  // follows the colon, so C: itself is not passed on.
  if (cut != std::wstring::npos && cut > 0 && folder[cut - 1] != L':' &&
      !CreateFolderTree(folder.substr(0, cut))) {
    return false;
  }
  // A folder that appeared between the check and this call counts as created.
  return CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// No value means the file could not be opened, while an empty text means it is empty. The
// difference matters for samples: an empty description is valid and gives the defaults, a missing
// one means there is no sample.
std::optional<std::wstring> ReadUtf8File(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0) bytes.append(buffer, read);
  CloseHandle(file);
  // MultiByteToWideChar rejects a length of 0, so an empty file is answered before the conversion.
  if (bytes.empty()) return std::wstring();
  // The first call only measures. With an explicit byte count no terminator is included, so size
  // is exactly the length of the text.
  const int size = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring text(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), &text[0], size);
  return text;
}

// Replaces an existing file. A write that stores fewer bytes than asked counts as a failure.
bool WriteUtf8File(const std::wstring& path, const std::wstring& text) {
  const std::string bytes = Utf8(text);
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == bytes.size();
}

std::wstring Trim(std::wstring_view text) {
  // 0xFEFF is the byte order mark, which the UTF-8 conversion keeps. Left in place it would become
  // part of the first key of a description and make that key unknown.
  const auto blank = [](wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == 0xFEFF; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::wstring(text);
}

// Keeps empty parts: "a,,b" gives three parts and an empty text gives one empty part, so the
// result has at least one element.
std::vector<std::wstring> Split(const std::wstring& text, wchar_t separator) {
  std::vector<std::wstring> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
    if (end == std::wstring::npos) return parts;
    start = end + 1;
  }
}

std::wstring Join(const std::vector<std::wstring>& parts, const wchar_t* separator) {
  std::wstring text;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += separator;
    text += parts[i];
  }
  return text;
}

// The pairs of an encoded parameter text: !$$@name!$$@"value", repeated. Nothing is
// escaped, so a value ends at the quote that precedes the next pair (or the text's end).
Pairs DecodeParameterPairs(const std::wstring& text) {
  static const std::wstring marker = L"!$$@";
  Pairs pairs;
  size_t pos = 0;
  // Malformed text ends the loop and the pairs found so far are returned. For !$$@n!$$@"v" the
  // name starts at 4, nameEnd is 5, open is 9 and close is 11, which gives n and v. pos then
  // becomes 12, the text's length, which compare still accepts.
  while (text.compare(pos, marker.size(), marker) == 0) {
    const size_t nameEnd = text.find(marker, pos + marker.size());
    if (nameEnd == std::wstring::npos) break;
    const size_t open = nameEnd + marker.size();
    if (open >= text.size() || text[open] != L'"') break;
    // Looks for a quote directly followed by a marker, so a quote inside a value does not end it.
    size_t close = text.find(L"\"" + marker, open + 1);
    // The last pair has no marker after it, so its closing quote must be the last character of the
    // text. close <= open means the opening quote is itself the last character.
    if (close == std::wstring::npos) {
      close = text.size() - 1;
      if (close <= open || text[close] != L'"') break;
    }
    pairs.emplace_back(text.substr(pos + marker.size(), nameEnd - pos - marker.size()),
                       text.substr(open + 1, close - open - 1));
    pos = close + 1;
  }
  return pairs;
}

std::wstring VariantText(const VARIANT& value) {
  Variant text;
  // Converts into a separate variant, so the caller's value keeps its type. A value that has no
  // text form falls back to RenderVariant.
  if (FAILED(VariantChangeType(text.get(), const_cast<VARIANT*>(&value), 0, VT_BSTR))) return RenderVariant(&value);
  return BstrText(V_BSTR(text.get()));
}

// The elements of an array argument (VT_ARRAY|VT_VARIANT, also by reference), or null.
SAFEARRAY* VariantArray(VARIANT* value) {
  if (!value) return nullptr;
  if (V_VT(value) == (VT_ARRAY | VT_VARIANT)) return V_ARRAY(value);
  if (V_VT(value) == (VT_BYREF | VT_ARRAY | VT_VARIANT) && V_ARRAYREF(value)) return *V_ARRAYREF(value);
  return nullptr;
}

// The list after "-addins" on a launch command line ("none" means no add-ins), if any.
std::optional<std::wstring> AddinsOnCommandLine(const std::wstring& commandLine) {
  std::vector<std::wstring> tokens;
  // Repeated blanks produce empty parts, which are dropped so that the token after "-addins" is
  // the list itself.
  for (const std::wstring& part : Split(commandLine, L' ')) {
    if (!part.empty()) tokens.push_back(part);
  }
  // The bound leaves out the last token, so a trailing "-addins" with nothing after it counts as
  // absent.
  for (size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i] == L"-addins") return tokens[i + 1] == L"none" ? std::wstring() : tokens[i + 1];
  }
  return std::nullopt;
}

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.compare(0, wcslen(prefix), prefix) == 0;
}

// These names must match the ones the methods below pass to Answer. SetResult, OnCall and Forbid
// reject a name that is not listed, and ResetScenario and AnswerEveryCallWith reach only the
// operations listed here.
std::vector<std::string> RunnerOperations() {
  return {"OpenTest",         "OpenArcheonTestById", "SetRunnerOption",   "SetArcheonRun",
          "SetResultsLocation", "GetLastErrorText",  "GetRunnerOption",   "GetRunResult",
          "GetLoadedAddins",  "ShowRunReport",       "LoadModule",        "CallModuleFunction",
          "IsStarting",       "SetCallTimeout",      "ReleaseRunner",     "GetRunnerStatus",
          "GetRunnerWindow",  "AbortRun",            "CloseRunner",       "ConnectArcheon",
          "LaunchRunner",     "RunOpenTest",         "GetTestParams",     "GetFunctionParams",
          "GetHomeFolder",    "RunOpenTestEx",       "GetTestAddins",     "OpenArcheonTest",
          "SetArcheonRunEx",  "LoadModuleEx",        "SetLastReportPath"};
}

void CheckGeneration(int generation) {
  if (generation < 1 || generation > 3) throw std::invalid_argument("runner generation 1 to 3");
}

}  // namespace

// A sample test's description, read from the kovrin-test.ini in its folder.
struct StandinRunner::Sample {
  std::wstring path;    // as the runner was given it
  std::wstring folder;  // where it lies
  bool archeon = false;
  // Parameter names in declared order; RunOpenTest matches its positional values to them by index.
  std::vector<std::wstring> params;
  std::wstring addins;
  // One of passed, failed, stopped or halted; ParseSample refuses other values.
  std::wstring outcome = L"passed";
  // How many polls still show the run as going on before the status texts move to their final
  // entry.
  long running_polls = 2;
  // Becomes the runner's last error text when a run starts.
  std::wstring last_error;
  // Stays -1 when the description gives no id.
  long archeon_id = -1;
};

namespace {

// Lines "key=value"; blank lines and lines starting with ';' or '#' are skipped. A key or
// an outcome the format does not know makes the description invalid (*error says why),
// so that a misspelt sample cannot pass unnoticed.
bool ParseSample(const std::wstring& text, StandinRunner::Sample* sample, std::wstring* error);

}  // namespace

// The runner's main window, on a thread of its own that runs the window's message loop, so
// that the window answers other threads and processes while the runner's thread is busy.
class StandinRunner::MainWindow {
 public:
  // Returns once the window exists (or could not be made: handle() is then null).
  MainWindow() : ready_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    // Started in the body rather than the initializer list, so ready_ and handle_ are initialized
    // before Run uses them.
    thread_ = std::thread([this] { Run(); });
    // Run sets the event after storing handle_, so the wait also guarantees that this thread sees
    // the final value.
    WaitForSingleObject(ready_, INFINITE);
  }
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;
  // Returns once the window is destroyed and its thread has ended.
  ~MainWindow() {
    // Posted because only the thread that created a window may destroy it. Default handling of
    // WM_CLOSE destroys the window, WM_DESTROY posts the quit message, the loop in Run ends and
    // join returns. If the window was not made, Run has already returned and join merely collects
    // the thread.
    if (handle_) PostMessageW(handle_, WM_CLOSE, 0, 0);
    thread_.join();
    CloseHandle(ready_);
  }

  HWND handle() const noexcept { return handle_; }

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Without the quit message the loop in Run would go on after the window is gone, and the
    // destructor would wait in join for good.
    if (message == WM_DESTROY) {
      PostQuitMessage(0);
      return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  void Run() {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &Procedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kMainWindowClass;
    RegisterClassW(&windowClass);  // fails harmlessly when an earlier window registered it
    handle_ = CreateWindowExW(0, kMainWindowClass, kMainWindowTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                              CW_USEDEFAULT, 320, 240, nullptr, nullptr, windowClass.hInstance, nullptr);
    const bool made = handle_ != nullptr;
    // Signalled whether or not the window was made, since the constructor waits without a time
    // limit.
    SetEvent(ready_);
    // Without a window no quit message would arrive, so entering the loop would block the thread.
    if (!made) return;
    MSG message;
    // GetMessageW returns 0 for the quit message and -1 for an error; both end the loop.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

  HANDLE ready_;
  HWND handle_ = nullptr;
  std::thread thread_;
};

StandinRunner::StandinRunner(int generation)
    : StandinObject(RunnerOperations()), generation_(generation) {}

// Defaulted here, where Sample and MainWindow are complete types, as destroying the pointers to
// them requires.
StandinRunner::~StandinRunner() = default;

// Common frame of the named operations. The window is synchronized after the body whatever HRESULT
// came back, because the body or a hook it ran may have changed the flags that decide whether the
// window exists.
template <class Body>
HRESULT StandinRunner::Op(Body&& body) noexcept {
  const HRESULT hr = ComBoundary(std::forward<Body>(body));
  SyncWindow();
  return hr;
}

ULONG StandinRunner::AddRef() {
  // The count is taken before the hook runs, so references the hook adds or drops do not change
  // the returned value. Exceptions from the hook are swallowed because they must not cross a COM
  // call.
  const ULONG count = AddRefImpl();
  if (on_reference_) {
    try {
      on_reference_(+1);
    } catch (...) {
    }
  }
  return count;
}

ULONG StandinRunner::Release() {
  if (on_reference_) {
    try {
      // A copy, so the hook may replace on_reference_ while it runs. It is called before
      // ReleaseImpl because that may delete this object.
      const auto hook = on_reference_;
      hook(-1);
    } catch (...) {
    }
  }
  return ReleaseImpl();
}

void StandinRunner::SetAppRunning(bool running) {
  state_.app_running = running;
  SyncWindow();
}

void StandinRunner::SetWindowShown(bool shown) {
  state_.show_window = shown;
  SyncWindow();
}

// Makes the window exist exactly when both flags are set, and does nothing when that already
// holds. Creating waits until the window thread is ready and destroying waits for it to end. If
// the thread cannot be started, window_ stays null.
void StandinRunner::SyncWindow() noexcept {
  try {
    const bool wanted = state_.app_running && state_.show_window;
    if (wanted && !window_) window_ = std::make_unique<MainWindow>();
    if (!wanted) window_.reset();
  } catch (...) {
  }
}

HWND StandinRunner::main_window() const noexcept { return window_ ? window_->handle() : nullptr; }

// Returns to a runner of generation 3 with default state, whatever generation it was created with.
// The reference counts and on_reference_ are left alone, since clients may still hold the object.
void StandinRunner::ResetScenario() {
  generation_ = 3;
  state_ = RunnerState{};
  log().Clear();
  for (const std::string& op : RunnerOperations()) {
    SetResult(op, S_OK, 0);
    // Stores an empty hook, which Answer skips.
    OnCall(op, nullptr);
  }
  OnAnyCall(nullptr);
  // -1 means that no launch is being counted down.
  launch_polls_left_ = -1;
  sample_.reset();
  results_location_.clear();
  run_name_.clear();
  test_set_.clear();
  run_counter_ = 0;
  module_functions_.clear();
  // state_ was replaced directly, so a window that is no longer wanted has to be closed here.
  SyncWindow();
}

// Also sets each operation's rc back to 0, the default of SetResult.
void StandinRunner::AnswerEveryCallWith(HRESULT hr) {
  for (const std::string& op : RunnerOperations()) SetResult(op, hr);
}

// Picks the status text for one poll. A script for the kind comes before the fixed status table,
// and a kind found in neither gives an empty text. No value means that the caller should receive a
// null text.
std::optional<std::wstring> StandinRunner::NextStatus(long kind) {
  // Answered before the script is touched, so polls made while the application is not running use
  // up no entries.
  if (kind == 1 && !state_.app_running) return std::wstring();
  auto script = state_.status_script.find(kind);
  if (script != state_.status_script.end() && !script->second.empty()) {
    std::optional<std::wstring> entry = script->second.front();
    // The last entry stays and repeats: BUSY, BUSY, READY answers four polls with BUSY, BUSY,
    // READY, READY.
    if (script->second.size() > 1) script->second.erase(script->second.begin());
    return entry;
  }
  auto it = state_.status.find(kind);
  return it == state_.status.end() ? std::wstring() : it->second;
}

namespace {

// Null with an empty *error means there is no description to read; null with a text in *error
// means there is one but it is invalid. OpenSample treats the two differently.
std::unique_ptr<StandinRunner::Sample> ReadSample(const std::wstring& path, const std::wstring& folder,
                                                  bool archeon, std::wstring* error) {
  // With an empty folder the file name would be looked up in the root of the current drive.
  if (folder.empty()) return nullptr;
  const std::optional<std::wstring> text = ReadUtf8File(folder + L"\\" + kSampleFile);
  if (!text) return nullptr;
  auto sample = std::make_unique<StandinRunner::Sample>();
  sample->path = path;
  sample->folder = folder;
  sample->archeon = archeon;
  if (!ParseSample(*text, sample.get(), error)) return nullptr;
  return sample;
}

// The folder of an Archeon path under the Archeon folder, or empty for a path that is not
// an Archeon path.
std::wstring ArcheonFolderOf(const std::wstring& path, const std::wstring& archeonFolder) {
  if (!StartsWith(path, kArcheonPrefix)) return {};
  const std::wstring rest = path.substr(wcslen(kArcheonPrefix));
  // With the folder D:\t, Subject\A becomes D:\t\A and Subject alone becomes D:\t. Subjects\A is
  // refused, because the prefix must end at a backslash or at the end of the path.
  if (!rest.empty() && rest[0] != L'\\') return {};
  return archeonFolder + rest;
}

// The Archeon path (Subject\...) of the sample under folder whose archeon_id is id, or empty.
std::wstring FindArcheonSample(const std::wstring& root, const std::wstring& relative, long id, int depth) {
  const std::wstring folder = root + relative;
  StandinRunner::Sample sample;
  std::wstring error;
  const std::optional<std::wstring> text = ReadUtf8File(folder + L"\\" + kSampleFile);
  if (text && ParseSample(*text, &sample, &error) && sample.archeon_id == id) return kArcheonPrefix + relative;
  // The folder itself is checked before the depth, so a start depth of 6 covers the root and six
  // levels below it.
  if (depth == 0) return {};
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return {};
  std::wstring result;
  do {
    const std::wstring name = found.cFileName;
    // continue jumps to the loop condition, which fetches the next entry. Without the test for "."
    // and ".." the search would go back into the same folder or its parent.
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || name == L"." || name == L"..") continue;
    result = FindArcheonSample(root, relative + L"\\" + name, id, depth - 1);
  } while (result.empty() && FindNextFileW(search, &found));
  FindClose(search);
  return result;
}

// When a key is repeated the last line wins. On failure *sample may be partly filled, so callers
// must not use it then.
bool ParseSample(const std::wstring& text, StandinRunner::Sample* sample, std::wstring* error) {
  for (const std::wstring& rawLine : Split(text, L'\n')) {
    const std::wstring line = Trim(rawLine);
    if (line.empty() || line[0] == L';' || line[0] == L'#') continue;
    // Cuts at the first equals sign, so a value may contain more of them. A line without one is
    // taken as a key with an empty value.
    const size_t equals = line.find(L'=');
    const std::wstring key = Trim(line.substr(0, equals));
    const std::wstring value = equals == std::wstring::npos ? std::wstring() : Trim(line.substr(equals + 1));
    if (key == L"params") {
      sample->params.clear();
      // Split would turn an empty value into one parameter with an empty name.
      if (!value.empty()) {
        for (const std::wstring& name : Split(value, L',')) sample->params.push_back(Trim(name));
      }
    } else if (key == L"addins") {
      sample->addins = value;
    } else if (key == L"outcome") {
      if (value != L"passed" && value != L"failed" && value != L"stopped" && value != L"halted") {
        *error = L"unknown outcome " + value;
        return false;
      }
      sample->outcome = value;
    } else if (key == L"running_polls") {
      // Text that is not a number gives 0. Negative values are raised to 0 because StartSampleRun
      // converts the count to an unsigned size.
      sample->running_polls = std::max(0L, static_cast<long>(wcstol(value.c_str(), nullptr, 10)));
    } else if (key == L"last_error") {
      sample->last_error = value;
    } else if (key == L"archeon_id") {
      sample->archeon_id = wcstol(value.c_str(), nullptr, 10);
    } else {
      *error = L"unknown key " + key;
      return false;
    }
  }
  return true;
}

}  // namespace

// Returns the rc for the open call and leaves sample_ set only when a valid description was read.
// The previous sample is dropped first, so a failed open cannot leave an older test ready to run.
long StandinRunner::OpenSample(const std::wstring& path, bool archeon) {
  sample_.reset();
  std::wstring folder = path;
  if (archeon) {
    // Without an Archeon folder there is nothing to look up, so the open succeeds with no sample
    // and later runs give just their configured answers.
    if (state_.archeon_folder.empty()) return 0;
    folder = ArcheonFolderOf(path, state_.archeon_folder);
    if (folder.empty()) return kNotFound;
  }
  std::wstring error;
  sample_ = ReadSample(path, folder, archeon, &error);
  if (sample_) return 0;
  if (!error.empty()) {
    state_.last_error_text = L"Invalid test description in " + folder + L": " + error;
    return kNotFound;
  }
  // A plain path without a description still opens, with no sample behind it; an Archeon path has
  // to exist under the folder.
  return archeon ? kNotFound : 0;
}

long StandinRunner::OpenArcheonSampleById(long id) {
  sample_.reset();
  if (state_.archeon_folder.empty()) return 0;
  // Only the path is taken from the search; OpenSample then reads the description again and sets
  // sample_.
  const std::wstring path = FindArcheonSample(state_.archeon_folder, L"", id, 6);
  return path.empty() ? kNotFound : OpenSample(path, true);
}

// Reads a description without opening the test, so sample_ and the last error text stay as they
// are. Whether the path is an Archeon path is decided from its prefix, because the callers have no
// flag for it. An invalid description counts as none.
std::unique_ptr<StandinRunner::Sample> StandinRunner::DescriptionFor(const std::wstring& path) const {
  std::wstring folder = path;
  const bool archeon = !state_.archeon_folder.empty() && StartsWith(path, kArcheonPrefix);
  if (archeon) folder = ArcheonFolderOf(path, state_.archeon_folder);
  if (folder.empty()) return nullptr;
  std::wstring error;
  return ReadSample(path, folder, archeon, &error);
}

// Records the run's results and queues the statuses that later polls see. Requires sample_ to be
// set, and returns the rc for the run call.
long StandinRunner::StartSampleRun(const Pairs& params) {
  const Sample& sample = *sample_;
  if (sample.archeon) {
    // ResetScenario sets the counter to 0, so the next Archeon run gets id 1 and, unless
    // SetArcheonRun gave a name, is called Run_1.
    const long id = ++run_counter_;
    state_.options[L"db_run_name"] = run_name_.empty() ? L"Run_" + Num(id) : run_name_;
    state_.options[L"db_cycle_name"] = test_set_;
    state_.options[L"db_run_id"] = Num(id);
  } else {
    std::wstring folder = results_location_;
    // A location set by the caller is used as it is, even if it exists. Otherwise the first free
    // resN is taken: if res1 and res2 exist, the loop ends with res3.
    for (long n = 1; folder.empty() || (results_location_.empty() && Exists(folder)); ++n) {
      folder = sample.folder + L"\\res" + Num(n);
    }
    folder = FullPath(folder);
    std::wstring results = L"test=" + sample.path + L"\r\noutcome=" + sample.outcome + L"\r\n";
    for (const auto& [name, value] : params) results += L"param." + name + L"=" + value + L"\r\n";
    // Leaving here keeps the earlier status scripts and the configured location, as no run has
    // started.
    if (!CreateFolderTree(folder) || !WriteUtf8File(folder + L"\\results.txt", results)) {
      state_.last_error_text = L"Cannot write the results to " + folder;
      return kResultsNotWritable;
    }
    // Clients learn the results folder by reading this option through GetRunnerOption.
    state_.options[L"verify_dir"] = folder;
  }
  // The location serves one run, so the next one picks its own folder unless it is set again. The
  // run name and test set stay in force.
  results_location_.clear();

  using Script = std::vector<std::optional<std::wstring>>;
  const size_t polls = static_cast<size_t>(sample.running_polls);
  // With two polls and outcome passed, kind 3 answers LOGICAL_RUNNING twice and then END_OF_TEST,
  // while kind 1 answers BUSY twice and then READY.
  Script running(polls, std::wstring(L"LOGICAL_RUNNING"));
  Script busy(polls, std::wstring(L"BUSY"));
  busy.push_back(std::wstring(L"READY"));
  if (sample.outcome == L"halted") {
    // A halted run keeps its single entry, so kind 3 reports LOGICAL_RUNNING on and on although
    // kind 1 reaches READY.
    running = {std::wstring(L"LOGICAL_RUNNING")};
  } else {
    running.push_back(std::wstring(sample.outcome == L"stopped" ? L"STOPPED" : L"END_OF_TEST"));
  }
  state_.status_script[3] = std::move(running);
  state_.status_script[1] = std::move(busy);
  // Only the outcome failed sets the flag; stopped and halted runs report 0 like a passed one.
  state_.run_failed = sample.outcome == L"failed" ? 1 : 0;
  state_.last_error_text = sample.last_error;
  return 0;
}

// Notes the title of the input channel window at the moment a run is requested. The run methods
// call it before Answer, so hooks cannot influence what it sees. The old title is cleared first
// and stays empty if there is no such window.
void StandinRunner::ObserveInputChannel() {
  state_.input_channel_title_at_start.clear();
  HWND channel = FindWindowW(kInputChannelClass, nullptr);
  if (!channel) return;
  wchar_t title[256] = {};
  const int length = GetWindowTextW(channel, title, static_cast<int>(std::size(title)));
  state_.input_channel_title_at_start.assign(title, static_cast<size_t>(std::max(length, 0)));
}

ComPtr<StandinRunner> StandinRunner::Create(int generation) {
  CheckGeneration(generation);
  ComPtr<StandinRunner> runner;
  // The new object already holds one reference for its creator; attach takes that one over instead
  // of adding another.
  runner.attach(new StandinRunner(generation));
  return runner;
}

// Affects later QueryInterface calls only; interface pointers already handed out keep working.
void StandinRunner::set_generation(int generation) {
  CheckGeneration(generation);
  generation_ = generation;
}

HRESULT StandinRunner::QueryInterface(REFIID iid, void** object) {
  RETURN_IF_NULL_OUT(object);
  *object = nullptr;
  // A lower generation hides the newer interfaces: generation 1 answers E_NOINTERFACE for
  // IRunnerAutomation2. The same IRunnerAutomation3 pointer serves all admitted ids, which relies
  // on the interfaces deriving from one another in a single chain.
  const bool admitted = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
                        IsEqualIID(iid, IID_IRunnerAutomation) ||
                        (generation_ >= 2 && IsEqualIID(iid, IID_IRunnerAutomation2)) ||
                        (generation_ >= 3 && IsEqualIID(iid, IID_IRunnerAutomation3));
  if (!admitted) return E_NOINTERFACE;
  *object = static_cast<IRunnerAutomation3*>(this);
  // Uses AddRef rather than AddRefImpl so that on_reference_ sees this reference too.
  AddRef();
  return S_OK;
}

HRESULT StandinRunner::GetTypeInfoCount(UINT* count) {
  RETURN_IF_NULL_OUT(count);
  *count = 0;
  return S_OK;
}

HRESULT StandinRunner::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}

// Names cannot be resolved and Invoke is not implemented, so clients have to call through the
// interface's own methods.
HRESULT StandinRunner::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }

HRESULT StandinRunner::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                              UINT*) {
  return E_NOTIMPL;
}

HRESULT StandinRunner::OpenTest(BSTR path, BSTR mode, long a, long b, long* rc) {
  return Op([&] {
    OpResult r = Answer("OpenTest", {BstrText(path), BstrText(mode), Num(a), Num(b)});
    // The sample is opened only if the configured answer is a plain success. An hr or rc set by
    // the test, or by a hook during this very call, wins and leaves sample_ as it was.
    if (r.hr == S_OK && r.rc == 0) r.rc = OpenSample(BstrText(path), false);
    return WithRc(r, rc);
  });
}

HRESULT StandinRunner::OpenArcheonTestById(long id, BSTR text, BSTR mode, long a, long b,
                                           long* rc) {
  return Op([&] {
    OpResult r = Answer("OpenArcheonTestById", {Num(id), BstrText(text), BstrText(mode), Num(a), Num(b)});
    if (r.hr == S_OK && r.rc == 0) r.rc = OpenArcheonSampleById(id);
    return WithRc(r, rc);
  });
}

HRESULT StandinRunner::SetRunnerOption(BSTR name, BSTR value, long a, long* rc) {
  return Op([&] {
    const OpResult r = Answer("SetRunnerOption", {BstrText(name), BstrText(value), Num(a)});
    // The out pointer is checked before the option is stored, so a call with a null rc changes
    // nothing.
    const HRESULT hr = WithRc(r, rc);
    if (hr == S_OK && r.rc == 0) state_.options[BstrText(name)] = BstrText(value);
    return hr;
  });
}

HRESULT StandinRunner::SetArcheonRun(BSTR runName, BSTR testSet, long runMode, long a, long b,
                                     long* rc) {
  return Op([&] {
    const OpResult r = Answer("SetArcheonRun", {BstrText(runName), BstrText(testSet), Num(runMode),
                                                Num(a), Num(b)});
    // Kept for the next run of an Archeon sample, which publishes both texts as options.
    if (r.hr == S_OK && r.rc == 0) {
      run_name_ = BstrText(runName);
      test_set_ = BstrText(testSet);
    }
    return WithRc(r, rc);
  });
}

HRESULT StandinRunner::SetResultsLocation(BSTR path, long runMode, long a, long b, long* rc) {
  return Op([&] {
    const OpResult r = Answer("SetResultsLocation", {BstrText(path), Num(runMode), Num(a), Num(b)});
    if (r.hr == S_OK && r.rc == 0) results_location_ = BstrText(path);
    return WithRc(r, rc);
  });
}

HRESULT StandinRunner::GetLastErrorText(BSTR* text, long a, long* rc) {
  return Op([&] {
    const OpResult r = Answer("GetLastErrorText", {Num(a)});
    return WithText(r, state_.last_error_text, text, rc);
  });
}

HRESULT StandinRunner::GetRunnerOption(BSTR name, BSTR* value, long a, long* rc) {
  return Op([&] {
    const OpResult r = Answer("GetRunnerOption", {BstrText(name), Num(a)});
    auto it = state_.options.find(BstrText(name));
    // An option that was not set gives an empty text, not an error.
    return WithText(r, it == state_.options.end() ? std::wstring() : it->second, value, rc);
  });
}

HRESULT StandinRunner::GetRunResult(long* failed, long a, long* rc) {
  return Op([&] {
    const OpResult r = Answer("GetRunResult", {Num(a)});
    return WithLong(r, state_.run_failed, failed, rc);
  });
}

HRESULT StandinRunner::GetLoadedAddins(BSTR* list, long a, long* rc) {
  return Op([&] {
    const OpResult r = Answer("GetLoadedAddins", {Num(a)});
    return WithText(r, state_.loaded_addins, list, rc);
  });
}

HRESULT StandinRunner::ShowRunReport(long testId, long runId, BSTR testPath, BSTR resultsPath,
                                     BSTR s1, BSTR s2, long a, long* rc) {
  return Op([&] {
    return WithRc(Answer("ShowRunReport", {Num(testId), Num(runId), BstrText(testPath),
                                           BstrText(resultsPath), BstrText(s1), BstrText(s2),
                                           Num(a)}),
                  rc);
  });
}

HRESULT StandinRunner::LoadModule(BSTR path, long a, long* rc) {
  return Op([&] {
    const OpResult r = Answer("LoadModule", {BstrText(path), Num(a)});
    // The runner reads the path as a string of its script language: "\\" is one backslash.
    std::wstring file = BstrText(path);
    // Searching on from at + 1 keeps the remaining backslash from pairing with the next one, so
    // four backslashes become two. The log has the path as it was passed, since Answer ran first.
    for (size_t at = file.find(L"\\\\"); at != std::wstring::npos; at = file.find(L"\\\\", at + 1)) file.erase(at, 1);
    if (r.hr == S_OK && r.rc == 0) ReadModuleFunctions(file);
    return WithRc(r, rc);
  });
}

// Replaces the functions of the module loaded before. If the file cannot be read the table stays
// empty, and GetFunctionParams falls back to the configured text.
void StandinRunner::ReadModuleFunctions(const std::wstring& file) {
  module_functions_.clear();
  const std::optional<std::wstring> text = ReadUtf8File(file);
  if (!text) return;
  for (std::wstring line : Split(*text, L'\n')) {
    line = Trim(line);
    if (!StartsWith(line, L"function ")) continue;
    const size_t open = line.find(L'('), close = line.rfind(L')');
    if (open == std::wstring::npos || close == std::wstring::npos || close < open) continue;
    std::vector<std::wstring> names;
    for (const std::wstring& argument : Split(line.substr(open + 1, close - open - 1), L',')) {
      const std::wstring declared = Trim(argument);
      if (declared.empty()) continue;
      const size_t blank = declared.find_last_of(L' ');  // after "out" or "inout"
      names.push_back(blank == std::wstring::npos ? declared : declared.substr(blank + 1));
    }
    // 9 is the length of "function ". The line function Login(user, out token) has its parenthesis
    // at 14, which gives the name Login and the names user and token joined by a tab.
    module_functions_[Trim(line.substr(9, open - 9))] = Join(names, L"\t");
  }
}

HRESULT StandinRunner::CallModuleFunction(BSTR name, VARIANT* args, BSTR* value, long a,
                                          long* rc) {
  return Op([&] {
    const OpResult r =
        Answer("CallModuleFunction", {BstrText(name), RenderVariant(args), Num(a)});
    // The return value is written first, so a failing answer leaves the caller's arguments
    // untouched.
    RETURN_IF_FAILED(WithText(r, state_.function_value, value, rc));
    SAFEARRAY* array = VariantArray(args);
    if (!array || state_.function_out_args.empty()) return r.hr;
    VariantArrayAccess elements(array);
    RETURN_IF_FAILED(elements.status());
    // Stops at the shorter of the two lists; elements beyond the configured texts keep their
    // values.
    for (ULONG i = 0; i < elements.size() && i < state_.function_out_args.size(); ++i) {
      Variant text = Variant::FromText(state_.function_out_args[i]);
      // Frees what the element held before its memory is overwritten; the new text is then handed
      // over to the array, which owns it from there on.
      VariantClear(&elements[i]);
      text.release(&elements[i]);
    }
    return r.hr;
  });
}

HRESULT StandinRunner::IsStarting(long a, long* flag) {
  return Op([&] {
    const OpResult r = Answer("IsStarting", {Num(a)});
    long starting = state_.starting;
    // With two starting polls the flag reads 1, 1 and 0, and the third call marks the application
    // as running. A failing answer or a null flag uses up no poll.
    if (SUCCEEDED(r.hr) && flag && launch_polls_left_ >= 0) {
      starting = launch_polls_left_ > 0 ? 1 : 0;
      if (--launch_polls_left_ < 0) state_.app_running = true;
    }
    return WithLong(r, starting, flag);
  });
}

HRESULT StandinRunner::SetCallTimeout(long milliseconds, long* rc) {
  return Op([&] { return WithRc(Answer("SetCallTimeout", {Num(milliseconds)}), rc); });
}

HRESULT StandinRunner::ReleaseRunner(long* stillHeld) {
  return Op([&] {
    const OpResult r = Answer("ReleaseRunner", {});
    return WithLong(r, state_.still_held, stillHeld);
  });
}

HRESULT StandinRunner::GetRunnerStatus(long kind, long a, BSTR* text) {
  return Op([&] {
    const OpResult r = Answer("GetRunnerStatus", {Num(kind), Num(a)});
    // Pointer and result are checked before NextStatus, so a call that fails does not consume a
    // script entry.
    RETURN_IF_NULL_OUT(text);
    *text = nullptr;
    RETURN_IF_FAILED(r.hr);
    const std::optional<std::wstring> status = NextStatus(kind);
    // Success with a null text, which a client can tell apart from an empty one.
    if (!status) return r.hr;
    return WithText(r, *status, text);
  });
}

HRESULT StandinRunner::GetRunnerWindow(long a, long* window) {
  return Op([&] {
    const OpResult r = Answer("GetRunnerWindow", {Num(a)});
    // A hook run by Answer may have changed the flags, and the synchronization in Op would come
    // too late for the handle returned here.
    SyncWindow();
    HWND shown = main_window();
    // Window handles have 32 significant bits, also in 64-bit processes.
    const long handle = shown ? static_cast<long>(reinterpret_cast<LONG_PTR>(shown)) : state_.window;
    return WithLong(r, handle, window);
  });
}

HRESULT StandinRunner::AbortRun(long a, long* rc) {
  return Op([&] {
    const OpResult r = Answer("AbortRun", {Num(a)});
    // Both scripts become a single repeating entry, so the next poll already shows the run as
    // ended. Without a sample, scripts set by the test stay as they are.
    if (r.hr == S_OK && r.rc == 0 && sample_) {
      state_.status_script[3] = {std::wstring(L"STOPPED")};
      state_.status_script[1] = {std::wstring(L"READY")};
    }
    return WithRc(r, rc);
  });
}

HRESULT StandinRunner::CloseRunner(long a, long b, long* rc) {
  return Op([&] {
    const OpResult r = Answer("CloseRunner", {Num(a), Num(b)});
    if (r.hr == S_OK && r.rc == 0) {
      state_.app_running = false;
      // Cancels a launch still being counted down; otherwise later IsStarting calls would mark the
      // application as running again.
      launch_polls_left_ = -1;
    }
    return WithRc(r, rc);
  });
}

HRESULT StandinRunner::ConnectArcheon(BSTR server, BSTR database, BSTR user, BSTR password,
                                      BSTR s, long a, long* rc) {
  return Op([&] {
    return WithRc(Answer("ConnectArcheon", {BstrText(server), BstrText(database),
                                            BstrText(user), BstrText(password), BstrText(s),
                                            Num(a)}),
                  rc);
  });
}

HRESULT StandinRunner::LaunchRunner(BSTR commandLine) {
  return Op([&] {
    const OpResult r = Answer("LaunchRunner", {BstrText(commandLine)});
    if (FAILED(r.hr)) return r.hr;
    if (auto addins = AddinsOnCommandLine(BstrText(commandLine))) state_.loaded_addins = *addins;
    // With starting polls configured the application comes up only once IsStarting has counted
    // them down; otherwise it is running when this call returns.
    if (state_.starting_polls > 0) {
      state_.app_running = false;
      launch_polls_left_ = state_.starting_polls;
    } else {
      state_.app_running = true;
      launch_polls_left_ = -1;
    }
    return r.hr;
  });
}

HRESULT StandinRunner::RunOpenTest(VARIANT* parameters, long a, long* rc) {
  return Op([&] {
    ObserveInputChannel();
    OpResult r = Answer("RunOpenTest", {RenderVariant(parameters), Num(a)});
    if (r.hr == S_OK && r.rc == 0 && sample_) {
      // Positional values, named by the test's parameters where it has that many.
      Pairs params;
      VariantArrayAccess elements(VariantArray(parameters));
      for (ULONG i = 0; SUCCEEDED(elements.status()) && i < elements.size(); ++i) {
        // Surplus values are named by position, counted from 1: with the single parameter user,
        // the values a and b become user=a and 2=b.
        params.emplace_back(i < sample_->params.size() ? sample_->params[i] : Num(static_cast<long>(i) + 1),
                            VariantText(elements[i]));
      }
      r.rc = StartSampleRun(params);
    }
    return WithRc(r, rc);
  });
}

HRESULT StandinRunner::GetTestParams(BSTR path, long a, BSTR* names) {
  return Op([&] {
    const OpResult r = Answer("GetTestParams", {BstrText(path), Num(a)});
    // The description is read anew from the given path, so the test need not be open. Without one
    // the configured text is answered.
    const std::unique_ptr<Sample> sample = DescriptionFor(BstrText(path));
    return WithText(r, sample ? Join(sample->params, L"\t") : state_.test_params, names);
  });
}

HRESULT StandinRunner::GetFunctionParams(BSTR function, long a, BSTR* names) {
  return Op([&] {
    const OpResult r = Answer("GetFunctionParams", {BstrText(function), Num(a)});
    auto declared = module_functions_.find(BstrText(function));
    // Functions found by LoadModule come before the configured text.
    return WithText(r, declared != module_functions_.end() ? declared->second : state_.function_params, names);
  });
}

HRESULT StandinRunner::GetHomeFolder(long a, BSTR* folder) {
  return Op([&] {
    const OpResult r = Answer("GetHomeFolder", {Num(a)});
    return WithText(r, state_.home_folder, folder);
  });
}

HRESULT StandinRunner::RunOpenTestEx(long flags, long a, long count, BSTR text, long b,
                                     long* rc) {
  return Op([&] {
    ObserveInputChannel();
    OpResult r = Answer("RunOpenTestEx", {Num(flags), Num(a), Num(count), BstrText(text), Num(b)});
    // The pairs come from the text alone; count is recorded but does not limit the decoding.
    if (r.hr == S_OK && r.rc == 0 && sample_) r.rc = StartSampleRun(DecodeParameterPairs(BstrText(text)));
    return WithRc(r, rc);
  });
}

HRESULT StandinRunner::GetTestAddins(BSTR path, BSTR* list, long a, long* rc) {
  return Op([&] {
    const OpResult r = Answer("GetTestAddins", {BstrText(path), Num(a)});
    const std::unique_ptr<Sample> sample = DescriptionFor(BstrText(path));
    return WithText(r, sample ? sample->addins : state_.test_addins, list, rc);
  });
}

HRESULT StandinRunner::OpenArcheonTest(BSTR path, BSTR mode, long a, long b, long* rc) {
  return Op([&] {
    OpResult r = Answer("OpenArcheonTest", {BstrText(path), BstrText(mode), Num(a), Num(b)});
    // Passing true means that, once an Archeon folder is set, a path outside Subject gives
    // kNotFound.
    if (r.hr == S_OK && r.rc == 0) r.rc = OpenSample(BstrText(path), true);
    return WithRc(r, rc);
  });
}

HRESULT StandinRunner::SetArcheonRunEx(BSTR runName, BSTR testSet, long flag, long runMode,
                                       long a, long b, long* rc) {
  return Op([&] {
    const OpResult r = Answer("SetArcheonRunEx", {BstrText(runName), BstrText(testSet), Num(flag),
                                                  Num(runMode), Num(a), Num(b)});
    // Fills the same fields as SetArcheonRun, so the later of the two calls wins; flag is only
    // recorded.
    if (r.hr == S_OK && r.rc == 0) {
      run_name_ = BstrText(runName);
      test_set_ = BstrText(testSet);
    }
    return WithRc(r, rc);
  });
}

HRESULT StandinRunner::LoadModuleEx(BSTR path, long flag, long a, long* rc) {
  return Op([&] {
    // Unlike LoadModule this does not read the file, so the known functions stay those of the last
    // LoadModule call.
    return WithRc(Answer("LoadModuleEx", {BstrText(path), Num(flag), Num(a)}), rc);
  });
}

HRESULT StandinRunner::SetLastReportPath(BSTR path, long a, long* rc) {
  // The path goes to the call log only; no later operation here uses it.
  return Op(
      [&] { return WithRc(Answer("SetLastReportPath", {BstrText(path), Num(a)}), rc); });
}

}  // namespace pontis::standins
