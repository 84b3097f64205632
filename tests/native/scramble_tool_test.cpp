// The scramble tool as a user runs it: the text from a pipe, and typed at a terminal (a
// pseudo-terminal here) after a prompt, without echo.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/scrambled_text.h"

namespace {

// The starting status of -1 is neither a normal exit nor a signal to the wait macros, so a run
// whose pipes could not be made fails the exit checks instead of passing as exit code 0.
struct ToolResult {
  int status = -1;  // as waitpid reports it
  std::string out;
  std::string err;
};

// Reads a descriptor until it ends, failing the test after a few seconds without an end.
std::string ReadAll(int fd) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // Waits 100 ms at a time, so the deadline below is looked at even when nothing arrives. A
    // hang-up also makes poll return above 0, which is how the end reaches the read.
    if (poll(&p, 1, 100) > 0) {
      char buffer[4096];
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;  // end, or EIO once a terminal's other side is closed
      text.append(buffer, static_cast<size_t>(n));
    }
    // Checked after successful reads too, so a tool that writes without end is stopped as well as
    // a silent one.
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "no end of output; so far: " << text;
      break;
    }
  }
  return text;
}

// Runs in the forked child only. The pointers in argv refer to the strings of args, which stay
// alive until execv replaces the process; execv wants a null pointer as the last entry.
[[noreturn]] void ExecTool(const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(PONTIS_SCRAMBLE_TOOL)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  // Reached only when execv failed. _exit skips the exit handlers and stream buffers copied from
  // the test process, and 127 fails the callers' exit code checks.
  _exit(127);
}

// Runs the tool with standard input from a pipe holding `input`.
ToolResult RunPiped(const std::vector<std::string>& args, const std::string& input) {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The originals must go once they are duplicated: a copy of in[1] left open in the child would
    // keep the tool from ever seeing the end of its input.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    ExecTool(args);
  }
  // The parent gives up the child's ends, since ReadAll sees an end only when no process holds a
  // write end any more.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // A Linux pipe holds 65,536 bytes by default, so the 70,000-byte case completes here only after
  // the tool has read part of it.
  if (!input.empty() && write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    ADD_FAILURE() << "input not written";
  }
  // Ends the tool's input. It has to come before the reading below, or a tool waiting for more
  // input and this process would wait for each other.
  close(in[1]);
  ToolResult result;
  result.out = ReadAll(out[0]);
  result.err = ReadAll(err[0]);
  close(out[0]);
  close(err[0]);
  // Reaped after both outputs are drained, because a child blocked on a full pipe would not exit.
  waitpid(pid, &result.status, 0);
  return result;
}

// The text a scrambled output line stands for.
std::optional<std::string> Unscramble(const std::string& out) {
  if (out.empty() || out.back() != '\n') return std::nullopt;
  const std::string digits = out.substr(0, out.size() - 1);
  // DecodeScrambledText hands back short texts unchanged, so a tool that printed "s3cret" as it is
  // would seem to decode correctly. Nine digits is the shortest scrambled form.
  if (digits.size() < 9) return std::nullopt;
  return pontis::DecodeScrambledText(digits.c_str());
}

TEST(ScrambleToolTest, ReadsOneLineFromAPipe) {
  struct Case {
    const char* name;
    std::string input;
    std::string text;
  } const kCases[] = {
      {"line end dropped", "s3cret pass\n", "s3cret pass"},
      {"CR LF dropped", "s3cret\r\n", "s3cret"},
      {"last line without its end", "s3cret", "s3cret"},
      {"only the first line", "first\nsecond\n", "first"},
      {"empty line is the empty text", "\n", ""},
      {"bytes as they come", std::string("a\0b\xff", 4) + "\n", std::string("a\0b\xff", 4)},
  };
  for (const Case& c : kCases) {
    const ToolResult r = RunPiped({"-"}, c.input);
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << c.name << ": " << r.err;
    // Comparing optionals keeps "no text" apart from "empty text": the empty line must yield the
    // scrambled form of "", not a bare line end.
    EXPECT_EQ(Unscramble(r.out), std::optional<std::string>(c.text)) << c.name << ": " << r.out;
    EXPECT_EQ(r.err, "") << c.name;  // no prompt when nobody types
  }
}

TEST(ScrambleToolTest, DecodesALineFromAPipe) {
  const ToolResult r = RunPiped({"--decode", "-"}, pontis::ScrambleText("pw", 0x1234abcd) + "\n");
  EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.err;
  EXPECT_EQ(r.out, "pw\n");
}

TEST(ScrambleToolTest, RefusesAPipeWithoutALineOrWithoutAText) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    const char* message;
  } const kCases[] = {
      {"empty input", {"-"}, "", "standard input holds no line"},
      {"endless line", {"-"}, std::string(70000, 'x'), "too long"},
      {"no TEXT and no terminal", {}, "secret\n", "TEXT is missing"},
  };
  for (const Case& c : kCases) {
    const ToolResult r = RunPiped(c.args, c.input);
    // Exit code 2 means the tool itself refused; a tool that could not be started would give 127.
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 2) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
  }
}

// The tool on a pseudo-terminal; `master` is the side the user types into.
struct Terminal {
  int master = -1;
  pid_t pid = -1;
};

// forkpty makes the new terminal the child's standard streams and its controlling terminal, which
// is what lets a typed Ctrl-C become a signal. A failed fork leaves pid at -1, which the callers
// check.
Terminal StartOnTerminal(const std::vector<std::string>& args) {
  Terminal t;
  t.pid = forkpty(&t.master, nullptr, nullptr, nullptr);
  if (t.pid == 0) ExecTool(args);
  return t;
}

// Reads until `what` has come, for a few seconds at most.
std::string ReadUntil(int fd, const std::string& what) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The search covers everything read so far, so a prompt split over two reads is still found. On
  // a time-out the partial text is returned, and the caller's check reports it.
  while (text.find(what) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// A pseudo-terminal's settings can be read through the master side on Linux. A failing tcgetattr
// counts as echo off.
bool EchoIsOn(int master) {
  termios now{};
  return tcgetattr(master, &now) == 0 && (now.c_lflag & ECHO) != 0;
}

TEST(ScrambleToolTest, PromptsOnATerminalAndDoesNotEchoTheText) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-"}, std::vector<std::string>{}}) {
    const Terminal t = StartOnTerminal(args);
    ASSERT_GE(t.pid, 0);
    const std::string prompt = ReadUntil(t.master, "Password: ");
    EXPECT_NE(prompt.find("Password: "), std::string::npos) << prompt;
    // The prompt has been read by now, so the tool must have switched the echo off before or right
    // as it printed the prompt.
    EXPECT_FALSE(EchoIsOn(t.master)) << "echo on while the text is typed";
    ASSERT_EQ(write(t.master, "hunter2\n", 8), 8);
    const std::string rest = ReadAll(t.master);
    int status = -1;
    waitpid(t.pid, &status, 0);

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << rest;
    EXPECT_EQ((prompt + rest).find("hunter2"), std::string::npos) << "the text was echoed: " << prompt + rest;
    // The terminal shows the line end, then the scrambled form on a line of its own.
    const size_t last = rest.find_last_not_of("\r\n");
    ASSERT_NE(last, std::string::npos) << rest;
    // Without an earlier line end find_last_of gives npos, and npos + 1 wraps to 0, the start of
    // the text.
    const size_t begin = rest.find_last_of("\r\n", last) + 1;
    EXPECT_EQ(Unscramble(rest.substr(begin, last + 1 - begin) + "\n"), std::optional<std::string>("hunter2")) << rest;
    EXPECT_TRUE(EchoIsOn(t.master)) << "echo not restored";
    close(t.master);
  }
}

TEST(ScrambleToolTest, AnInterruptAtThePromptRestoresTheEcho) {
  const Terminal t = StartOnTerminal({"-"});
  ASSERT_GE(t.pid, 0);
  ReadUntil(t.master, "Password: ");
  // The terminal turns byte 3 into SIGINT for the foreground process; no line end is typed, so the
  // tool is still waiting for its line.
  ASSERT_EQ(write(t.master, "hun\x03", 4), 4);  // Ctrl-C half-way through
  ReadAll(t.master);
  int status = -1;
  waitpid(t.pid, &status, 0);
  // The process must die of the signal itself: restoring the echo and then exiting with a code
  // would not pass.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_TRUE(EchoIsOn(t.master)) << "echo left off";
  close(t.master);
}

}  // namespace
