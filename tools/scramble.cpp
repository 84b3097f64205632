// Prints the scrambled form of a text, for passing a password to the engine without
// writing it in plain text into a host script, or decodes such a form to check it. The text
// is best read from standard input ("-"): an argument stands in the shell's history and in
// the process list.

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "support/scrambled_text.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitNoText = 1;
// No password comes near this; the limit keeps an endless input from filling the memory.
constexpr std::size_t kMaxInputLine = 64 * 1024;

void PrintUsage(std::FILE* to) {
  std::fputs(
      "usage: scramble [--start HEXVALUE] [--] [- | TEXT]\n"
      "       scramble --decode [--] [- | TEXT]\n"
      "Prints the scrambled form of TEXT; without --start a random start value is used.\n"
      "With - (or no TEXT when standard input is a terminal) the text is one line read\n"
      "from standard input: on a terminal after a prompt and without echo. Prefer this to\n"
      "TEXT, which stands in the shell's history and in the process list.\n"
      "HEXVALUE is 1 to 8 hexadecimal digits, not 0 (0 would leave the text readable).\n"
      "--decode prints the text a scrambled form stands for; an unscrambled TEXT comes\n"
      "back unchanged, and a form that stands for no text at all exits with 1.\n"
#ifdef _WIN32
      "TEXT and text typed at the console are taken in the process's ANSI code page, as\n"
      "the module decodes it; text from a pipe or file is taken as its bytes come.\n"
#endif
      ,
      to);
}

int UsageError(const char* problem) {
  std::fprintf(stderr, "scramble: %s\n", problem);
  PrintUsage(stderr);
  return kExitUsage;
}

std::optional<std::uint32_t> ParseStart(std::string_view text) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (text.empty() || text.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    value = (value << 4) | static_cast<std::uint32_t>(digit);
  }
  return value;
}

std::uint32_t RandomStart() {
  std::random_device device;
  std::uint32_t value = 0;
  while (value == 0) value = static_cast<std::uint32_t>(device());
  return value;
}

// Reads one line of bytes up to its line end ("\n" or "\r\n", dropped); a last line may
// lack it. Fails on an input that ends before any byte, and on a line longer than the limit.
bool ReadLine(std::FILE* in, std::string* line, const char** problem) {
  line->clear();
  int c;
  bool any = false;
  while ((c = std::getc(in)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (line->size() == kMaxInputLine) {
      *problem = "the line on standard input is too long";
      return false;
    }
    line->push_back(static_cast<char>(c));
  }
  if (!any) {
    *problem = std::ferror(in) ? "standard input could not be read" : "standard input holds no line";
    return false;
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

#ifdef _WIN32

HANDLE g_console = INVALID_HANDLE_VALUE;
DWORD g_savedMode = 0;

BOOL WINAPI RestoreConsoleOnBreak(DWORD) {
  SetConsoleMode(g_console, g_savedMode);
  return FALSE;  // the default handler ends the process
}

bool InputIsTerminal() {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

// Reads one line typed at the console with echo off, in the ANSI code page.
bool ReadTypedLine(const char* prompt, std::string* line, const char** problem) {
  g_console = GetStdHandle(STD_INPUT_HANDLE);
  if (!GetConsoleMode(g_console, &g_savedMode)) {
    *problem = "the console could not be read";
    return false;
  }
  SetConsoleCtrlHandler(RestoreConsoleOnBreak, TRUE);
  SetConsoleMode(g_console, (g_savedMode & ~ENABLE_ECHO_INPUT) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT);
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  std::wstring typed;
  bool ended = false;
  bool ok = true;
  while (!ended && ok) {
    wchar_t buffer[256];
    DWORD read = 0;
    ok = ReadConsoleW(g_console, buffer, 256, &read, nullptr) && read > 0;
    for (DWORD i = 0; ok && i < read && !ended; ++i) {
      if (buffer[i] == L'\n') ended = true;
      else if (buffer[i] != L'\r') typed.push_back(buffer[i]);
    }
    if (typed.size() > kMaxInputLine) ok = false;
  }
  SetConsoleMode(g_console, g_savedMode);
  SetConsoleCtrlHandler(RestoreConsoleOnBreak, FALSE);
  std::fputc('\n', stderr);
  if (!ended) {
    *problem = typed.size() > kMaxInputLine ? "the typed line is too long" : "no line was typed";
    return false;
  }
  line->clear();
  if (typed.empty()) return true;
  // A character the code page lacks would silently turn into another one.
  BOOL lossy = FALSE;
  const int size = WideCharToMultiByte(CP_ACP, 0, typed.data(), static_cast<int>(typed.size()), nullptr, 0,
                                       nullptr, &lossy);
  if (size <= 0 || lossy) {
    *problem = "the text holds characters that the ANSI code page lacks";
    return false;
  }
  line->resize(static_cast<std::size_t>(size));
  WideCharToMultiByte(CP_ACP, 0, typed.data(), static_cast<int>(typed.size()), line->data(), size, nullptr, nullptr);
  return true;
}

bool ReadInputText(const char* prompt, std::string* text, const char** problem) {
  if (InputIsTerminal()) return ReadTypedLine(prompt, text, problem);
  _setmode(_fileno(stdin), _O_BINARY);
  return ReadLine(stdin, text, problem);
}

#else

struct termios g_savedTerminal;
volatile std::sig_atomic_t g_echoOff = 0;
constexpr int kRestoreSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

extern "C" void RestoreTerminalOnSignal(int signal) {
  if (g_echoOff) tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

bool InputIsTerminal() { return isatty(STDIN_FILENO) != 0; }

// Echo off while the line is typed (only its line end is echoed), and back on afterwards,
// also when a signal ends the process meanwhile.
class EchoOff {
 public:
  EchoOff() {
    if (tcgetattr(STDIN_FILENO, &g_savedTerminal) != 0) return;
    struct sigaction action {};
    action.sa_handler = RestoreTerminalOnSignal;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kSignalCount; ++i) sigaction(kRestoreSignals[i], &action, &saved_[i]);
    struct termios quiet = g_savedTerminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    g_echoOff = 1;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    active_ = true;
  }
  ~EchoOff() {
    if (!active_) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
    g_echoOff = 0;
    for (std::size_t i = 0; i < kSignalCount; ++i) sigaction(kRestoreSignals[i], &saved_[i], nullptr);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  static constexpr std::size_t kSignalCount = sizeof(kRestoreSignals) / sizeof(kRestoreSignals[0]);
  struct sigaction saved_[kSignalCount] = {};
  bool active_ = false;
};

bool ReadInputText(const char* prompt, std::string* text, const char** problem) {
  if (!InputIsTerminal()) return ReadLine(stdin, text, problem);
  // Echo goes off before the prompt shows, so that nothing typed at once is echoed.
  EchoOff echoOff;
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  return ReadLine(stdin, text, problem);
}

#endif

// What the command line asks for.
struct Options {
  bool decode = false;
  std::optional<std::uint32_t> start;
  const char* text = nullptr;  // null: no TEXT given
};

// Reads the options and TEXT into *options; an exit code when the program ends here (help
// shown, or a usage error told).
std::optional<int> ParseArguments(int argc, char** argv, Options* options) {
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg == "--help" || arg == "-h") {
      PrintUsage(stdout);
      return 0;
    }
    if (arg == "--decode") {
      options->decode = true;
    } else if (arg == "--start") {
      if (i + 1 >= argc) return UsageError("--start needs a value");
      options->start = ParseStart(argv[++i]);
      if (!options->start || *options->start == 0) return UsageError("--start needs 1 to 8 hexadecimal digits, not 0");
    } else if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
      return UsageError("unknown option");
    } else {
      break;
    }
  }
  if (i < argc) options->text = argv[i++];
  if (i < argc) return UsageError("only one TEXT may be given");
  if (options->decode && options->start) return UsageError("--start and --decode do not go together");
  return std::nullopt;
}

// Prints the text a scrambled form stands for, as its bytes are.
int PrintDecoded(const std::string& input) {
  const std::optional<std::string> plain = pontis::DecodeScrambledText(input.c_str());
  if (!plain) {
    std::fputs("scramble: the form stands for no text at all\n", stderr);
    return kExitNoText;
  }
#ifdef _WIN32
  // The decoded bytes go out as they are, without line-end translation.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  std::fwrite(plain->data(), 1, plain->size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (const std::optional<int> exitCode = ParseArguments(argc, argv, &options)) return *exitCode;

  std::string input;
  const char* text = options.text;
  if ((text != nullptr && std::strcmp(text, "-") == 0) || (text == nullptr && InputIsTerminal())) {
    const char* problem = nullptr;
    if (!ReadInputText(options.decode ? "Scrambled text: " : "Password: ", &input, &problem)) {
      std::fprintf(stderr, "scramble: %s\n", problem);
      return kExitUsage;
    }
  } else if (text == nullptr) {
    return UsageError("TEXT is missing (give - to read it from standard input)");
  } else {
    input = text;
  }

  if (options.decode) return PrintDecoded(input);
  const std::uint32_t startValue = options.start ? *options.start : RandomStart();
  const std::string scrambled = pontis::ScrambleText(input, startValue);
  std::printf("%s\n", scrambled.c_str());
  return 0;
}
