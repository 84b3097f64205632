// Prints the scrambled form of a text, for passing a password to the engine without
// writing it in plain text into a host script, or decodes such a form to check it.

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
#endif

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitNoText = 1;

void PrintUsage(std::FILE* to) {
  std::fputs(
      "usage: scramble [--start HEXVALUE] [--] TEXT\n"
      "       scramble --decode [--] TEXT\n"
      "Prints the scrambled form of TEXT; without --start a random start value is used.\n"
      "HEXVALUE is 1 to 8 hexadecimal digits, not 0 (0 would leave the text readable).\n"
      "--decode prints the text a scrambled form stands for; an unscrambled TEXT comes\n"
      "back unchanged, and a form that stands for no text at all exits with 1.\n"
#ifdef _WIN32
      "TEXT is taken in the process's ANSI code page, as the module decodes it.\n"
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

}  // namespace

int main(int argc, char** argv) {
  bool decode = false;
  std::optional<std::uint32_t> start;
  const char* text = nullptr;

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
      decode = true;
    } else if (arg == "--start") {
      if (i + 1 >= argc) return UsageError("--start needs a value");
      start = ParseStart(argv[++i]);
      if (!start || *start == 0) return UsageError("--start needs 1 to 8 hexadecimal digits, not 0");
    } else if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
      return UsageError("unknown option");
    } else {
      break;
    }
  }
  if (i < argc) text = argv[i++];
  if (text == nullptr) return UsageError("TEXT is missing");
  if (i < argc) return UsageError("only one TEXT may be given");
  if (decode && start) return UsageError("--start and --decode do not go together");

  if (decode) {
    const std::optional<std::string> plain = pontis::DecodeScrambledText(text);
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

  const std::uint32_t startValue = start ? *start : RandomStart();
  const std::string scrambled = pontis::ScrambleText(text, startValue);
  std::printf("%s\n", scrambled.c_str());
  return 0;
}
