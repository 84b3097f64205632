// Benchmark: how soon RunTestEx returns once the runner reports the end of the test. Each
// run polls a stand-in runner on the real clock: "LOGICAL_RUNNING" at the first poll,
// "END_OF_TEST" at the second. Measured per run: from the runner's END_OF_TEST answer to
// RunTestEx returning, split into the pause after that poll (up to the result read) and
// what follows it (option restored, result read, report closed).
//
//   pontis_bench_run_end.exe [runs]   (default 25)

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/CKelTest.h"
#include "standins/runner_registration.h"
#include "standins/standin_host.h"
#include "standins/standin_runner.h"
#include "support/com/object.h"
#include "tests/bench/bench_support.h"

namespace {

using namespace pontis;
using bench::Median;
using bench::Ms;
using bench::Now;
using bench::Worst;

constexpr double kPollPauseMs = 500;

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);  // each line as it comes, also into a pipe
  const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 25;
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  int failures = 0;
  {
    auto runner = standins::StandinRunner::Create(3);
    LONGLONG endAnswered = 0;  // the last status query of kind 3: the one that answers END_OF_TEST
    LONGLONG resultRead = 0;
    runner->OnCall("GetRunnerStatus", [&](const standins::Call& call) {
      if (call.args.at(0) == L"3") endAnswered = Now();
    });
    runner->OnCall("GetRunResult", [&](const standins::Call&) { resultRead = Now(); });
    standins::RunnerClassRegistration registration(runner);
    standins::StandinHost host;
    ComPtr<KELTest> engine;
    CreateComObject<CKelTest>(nullptr, IID_KELTest, engine.receive_void());
    ComPtr<IObjectRackClient> client;
    engine.query(IID_IObjectRackClient, &client);
    client->SetRack(host.rack_unknown());
    bench::TempFolder test(L"run-end");
    Bstr testPath(test.path());

    std::vector<double> total, pause, after;
    for (int i = 0; i < runs; ++i) {
      runner->state().status_script[1] = {std::wstring(L"READY"), std::wstring(L"BUSY")};
      runner->state().status_script[3] = {std::wstring(L"LOGICAL_RUNNING"), std::wstring(L"END_OF_TEST")};
      int result = 99;
      const HRESULT hr = engine->RunTestEx(testPath.get(), 0, 0, nullptr, &result);
      const LONGLONG returned = Now();
      if (hr != S_OK || result != 0) {
        std::printf("run %d: hr 0x%08lX, result %d\n", i, static_cast<unsigned long>(hr), result);
        ++failures;
        continue;
      }
      total.push_back(Ms(endAnswered, returned));
      pause.push_back(Ms(endAnswered, resultRead));
      after.push_back(Ms(resultRead, returned));
      runner->log().Clear();
      host.report().log().Clear();
    }
    client->SetRack(nullptr);

    std::vector<double> beyond;
    for (double t : total) beyond.push_back(t - kPollPauseMs);
    std::printf("runs: %zu of %d passed\n", total.size(), runs);
    std::printf("END_OF_TEST answered to RunTestEx returned, ms: median %.2f, worst %.2f\n", Median(total),
                Worst(total));
    std::printf("  beyond the %.0f ms poll pause: median %.2f, worst %.2f (target: at most 10)\n", kPollPauseMs,
                Median(beyond), Worst(beyond));
    std::printf("  of which the pause after the last poll: median %.2f, worst %.2f\n", Median(pause), Worst(pause));
    std::printf("  and the result read to the return: median %.2f, worst %.2f\n", Median(after), Worst(after));
  }
  CoUninitialize();
  return failures == 0 ? 0 : 1;
}
