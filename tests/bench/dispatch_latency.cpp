// Benchmark: how well the host stays responsive while a test runs. A RunTestEx polls a
// stand-in runner for about ten seconds on the real clock; meanwhile another thread posts
// messages to a host window at irregular intervals. Measured: the delay from posting to
// dispatching (median, 99th percentile, worst) and the CPU time over the wall time of the
// run, of the host thread (the one that waits) and of the whole process. Each message
// dispatched late (5 ms or more) is explained: how long its posting took, and what the host
// thread was doing when it was posted (waiting, and for how long the wait went on, or busy).
//
//   pontis_bench_dispatch.exe [seconds] [idle]   (under Wine with a display; idle: no messages)

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "engine/CKelTest.h"
#include "standins/runner_registration.h"
#include "standins/standin_host.h"
#include "standins/standin_runner.h"
#include "support/clock.h"
#include "support/com/object.h"

namespace {

using namespace pontis;

LARGE_INTEGER g_frequency;
std::vector<LONGLONG> g_posted;      // QPC time of posting, by message number
std::vector<LONGLONG> g_postReturned;  // when PostMessage returned
std::vector<LONGLONG> g_dispatched;  // when the window procedure got it
std::vector<double> g_delaysMs;      // posting to dispatching
std::vector<double> g_pollingDelaysMs;  // the same, for messages posted once polling began
LONGLONG g_pollingStart = 0;
constexpr UINT kProbeMessage = WM_APP + 7;

LONGLONG Now() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}


LRESULT CALLBACK HostWindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == kProbeMessage) {
    g_dispatched[w] = Now();
    const double delay = static_cast<double>(g_dispatched[w] - g_posted[w]) * 1000.0 / static_cast<double>(g_frequency.QuadPart);
    g_delaysMs.push_back(delay);
    if (g_pollingStart && g_posted[w] >= g_pollingStart) g_pollingDelaysMs.push_back(delay);
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

double Seconds(const FILETIME& t) {
  return static_cast<double>((static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
}

// CPU time of the whole process, and of the calling (host) thread alone.
double ProcessCpuSeconds() {
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  return Seconds(kernel) + Seconds(user);
}

double ThreadCpuSeconds() {
  FILETIME created, exited, kernel, user;
  GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
  return Seconds(kernel) + Seconds(user);
}

double Ms(LONGLONG from, LONGLONG to) {
  return static_cast<double>(to - from) * 1000.0 / static_cast<double>(g_frequency.QuadPart);
}

// The module's clock, with a record of every wait for input the host thread made.
class TracingClock final : public Clock {
 public:
  struct Wait {
    LONGLONG begin, end;
    std::uint32_t timeout;
    bool input;
  };
  TracingClock() : inner_(InstallClock(this)) { waits_.reserve(1 << 16); }
  ~TracingClock() override { InstallClock(nullptr); }
  std::uint32_t TickCount() override { return inner_->TickCount(); }
  void Sleep(std::uint32_t milliseconds) override { inner_->Sleep(milliseconds); }
  bool WaitForInput(std::uint32_t milliseconds) override {
    const LONGLONG begin = Now();
    const bool input = inner_->WaitForInput(milliseconds);
    const LONGLONG end = Now();
    if (waits_.size() < waits_.capacity()) waits_.push_back({begin, end, milliseconds, input});
    return input;
  }
  const std::vector<Wait>& waits() const { return waits_; }

 private:
  Clock* inner_;
  std::vector<Wait> waits_;
};

// The wall-clock time (UTC, hh:mm:ss.mmm) of a performance-counter reading, so that a late
// message can be set beside what the rest of the machine did then.
LONGLONG g_clockBase = 0;
ULONGLONG g_wallBase = 0;  // FILETIME units
std::string WallTimeOf(ULONGLONG wall);
std::string WallTime(LONGLONG at) {
  return WallTimeOf(g_wallBase + static_cast<ULONGLONG>(Ms(g_clockBase, at) * 10000.0));
}

// When the wineserver last wrote the prefix's registry files (it saves a changed registry
// every 30 s and answers no Wine process meanwhile), as FILETIME units; 0 outside Wine.
ULONGLONG RegistrySavedAt() {
  const char* prefix = std::getenv("WINEPREFIX");
  if (!prefix) return 0;
  ULONGLONG latest = 0;
  for (const char* name : {"/system.reg", "/user.reg", "/userdef.reg"}) {
    std::string unixPath = std::string(prefix) + name;
    std::wstring path = L"Z:";
    for (char c : unixPath) path += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) continue;
    latest = std::max(latest, (static_cast<ULONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                  data.ftLastWriteTime.dwLowDateTime);
  }
  return latest;
}

std::string WallTimeOf(ULONGLONG wall) {
  FILETIME file{static_cast<DWORD>(wall), static_cast<DWORD>(wall >> 32)};
  SYSTEMTIME t;
  FileTimeToSystemTime(&file, &t);
  char text[32];
  std::snprintf(text, sizeof(text), "%02u:%02u:%02u.%03u", t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
  return text;
}

// What the host thread was doing when message i was posted.
void ExplainLate(size_t i, const std::vector<TracingClock::Wait>& waits, const std::vector<LONGLONG>& queries) {
  const LONGLONG posted = g_posted[i];
  std::printf("  late message %zu at %s: %.2f ms; posting took %.2f ms; ", i, WallTime(posted).c_str(),
              Ms(posted, g_dispatched[i]), Ms(posted, g_postReturned[i]));
  const TracingClock::Wait* during = nullptr;
  const TracingClock::Wait* before = nullptr;
  for (const auto& wait : waits) {
    if (wait.begin <= posted && posted <= wait.end) during = &wait;
    if (wait.end < posted) before = &wait;
  }
  if (during) {
    std::printf("the host thread was in a wait (timeout %u ms, begun %.2f ms before), which ended %.2f ms after "
                "the posting with %s",
                during->timeout, Ms(during->begin, posted), Ms(posted, during->end), during->input ? "input" : "no input");
  } else {
    std::printf("the host thread was busy: its last wait ended %.2f ms before", before ? Ms(before->end, posted) : -1.0);
    for (LONGLONG query : queries) {
      if (before && query >= before->end && query <= g_dispatched[i]) {
        std::printf("; status query at %+.2f ms", Ms(posted, query));
      }
    }
  }
  if (during) {
    std::printf("; dispatched %.2f ms after that wait's end", Ms(during->end, g_dispatched[i]));
  }
  std::printf("\n");
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
  return values[index];
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);  // each line as it comes, also into a pipe
  const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
  const bool idle = argc > 2 && std::string(argv[2]) == "idle";
  QueryPerformanceFrequency(&g_frequency);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = HostWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"PontisBenchHost";
    RegisterClassW(&windowClass);
    HWND host = CreateWindowExW(0, L"PontisBenchHost", L"host", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    if (!host) {
      std::fprintf(stderr, "no window (is there a display?)\n");
      return 2;
    }

    // The run: the test is logically running for `seconds`, polled every 500 ms.
    auto runner = standins::StandinRunner::Create(3);
    runner->state().status_script[1] = {std::wstring(L"READY"), std::wstring(L"BUSY")};
    std::vector<std::optional<std::wstring>> script(static_cast<size_t>(seconds) * 2, std::wstring(L"LOGICAL_RUNNING"));
    script.push_back(std::wstring(L"END_OF_TEST"));
    runner->state().status_script[3] = script;
    // Polling begins with the first query of the run's status; what comes before it (opening
    // the test, the first report step, which loads the scripting runtime) handles no messages.
    std::vector<LONGLONG> queries;
    queries.reserve(4096);
    runner->OnCall("GetRunnerStatus", [&queries](const standins::Call& call) {
      if (!g_pollingStart && call.args.at(0) == L"3") g_pollingStart = Now();
      if (queries.size() < queries.capacity()) queries.push_back(Now());
    });
    standins::RunnerClassRegistration registration(runner);
    standins::StandinHost hostObjects;
    ComPtr<KELTest> engine;
    CreateComObject<CKelTest>(nullptr, IID_KELTest, engine.receive_void());
    ComPtr<IObjectRackClient> client;
    engine.query(IID_IObjectRackClient, &client);
    client->SetRack(hostObjects.rack_unknown());

    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    Bstr testPath(temp);

    const size_t planned = static_cast<size_t>(seconds) * 40 + 100;
    g_posted.assign(planned, 0);
    g_postReturned.assign(planned, 0);
    g_dispatched.assign(planned, 0);
    g_delaysMs.reserve(planned);
    std::atomic<bool> running{true};
    std::thread poster([&] {
      unsigned seed = 12345;
      for (size_t i = 0; i < planned && running && !idle; ++i) {
        seed = seed * 1103515245u + 12345u;
        Sleep(5 + (seed >> 16) % 40);  // 5 to 44 ms apart
        if (!running) break;
        g_posted[i] = Now();
        PostMessageW(host, kProbeMessage, i, 0);
        g_postReturned[i] = Now();
      }
    });

    TracingClock clock;
    {
      FILETIME now;
      GetSystemTimePreciseAsFileTime(&now);
      g_clockBase = Now();
      g_wallBase = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    }
    const double cpuBefore = ProcessCpuSeconds();
    const double threadBefore = ThreadCpuSeconds();
    const LONGLONG wallBefore = Now();
    int result = 99;
    const HRESULT hr = engine->RunTestEx(testPath.get(), -1, 0, nullptr, &result);
    const double wall = static_cast<double>(Now() - wallBefore) / static_cast<double>(g_frequency.QuadPart);
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    const double threadCpu = ThreadCpuSeconds() - threadBefore;
    running = false;
    poster.join();

    std::printf("run: hr 0x%08lX, result %d, %.2f s wall\n", static_cast<unsigned long>(hr), result, wall);
    std::printf("messages dispatched during the run: %zu\n", g_delaysMs.size());
    std::printf("dispatch delay ms, whole run: median %.2f, p99 %.2f, worst %.2f\n", Percentile(g_delaysMs, 0.5),
                Percentile(g_delaysMs, 0.99), Percentile(g_delaysMs, 1.0));
    std::printf("dispatch delay ms, while polling (%zu messages): median %.2f, p99 %.2f, worst %.2f\n",
                g_pollingDelaysMs.size(), Percentile(g_pollingDelaysMs, 0.5), Percentile(g_pollingDelaysMs, 0.99),
                Percentile(g_pollingDelaysMs, 1.0));
    std::printf("host thread CPU (polling, waiting, dispatching): %.3f s = %.2f %% of the wall time\n", threadCpu,
                100.0 * threadCpu / wall);
    std::printf("whole process CPU (with the posting thread): %.3f s = %.2f %% of the wall time\n", cpu,
                100.0 * cpu / wall);
    const ULONGLONG savedAt = RegistrySavedAt();
    if (savedAt > g_wallBase) {
      std::printf("the wineserver saved the registry at %s, during the run: every Wine call waited meanwhile\n",
                  WallTimeOf(savedAt).c_str());
    }
    for (size_t i = 0; i < planned; ++i) {
      if (g_dispatched[i] && g_posted[i] >= g_pollingStart && Ms(g_posted[i], g_dispatched[i]) >= 5.0) {
        ExplainLate(i, clock.waits(), queries);
      }
    }
    client->SetRack(nullptr);
    DestroyWindow(host);
  }
  CoUninitialize();
  return 0;
}
