// Benchmark: what the engine keeps of the work it did. After a warm-up, the program makes
// 10,000 function calls, 1,000 test runs and 1,000 snapshot pages through one engine (on
// the virtual clock, so that the runs' pauses pass at once) against in-process stand-ins,
// and compares private bytes, heap bytes in use, handles and object references with the
// state after the warm-up. Then it releases the engine and asks DllCanUnloadNow.
//
//   pontis_bench_memory.exe [scale] [leak]
//   scale: 1 the full counts (default), 0.1 a tenth for a quick look; leak: each operation
//   also leaks 100 bytes, and every 100th a handle, to show that the figures catch it.

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/CKelTest.h"
#include "standins/runner_registration.h"
#include "standins/standin_host.h"
#include "standins/standin_runner.h"
#include "standins/virtual_clock.h"
#include "support/com/object.h"
#include "support/module.h"
#include "tests/bench/bench_support.h"

STDAPI DllCanUnloadNow();

namespace {

using namespace pontis;

// Committed private memory of the process, by walking its address space.
SIZE_T CommittedPrivateBytes() {
  SIZE_T total = 0;
  MEMORY_BASIC_INFORMATION region;
  const char* address = nullptr;
  while (VirtualQuery(address, &region, sizeof(region)) == sizeof(region)) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
    const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    if (next <= address) break;
    address = next;
  }
  return total;
}

// Bytes of the blocks in use in every heap of the process.
SIZE_T HeapBytesInUse() {
  HANDLE heaps[256];
  const DWORD count = std::min<DWORD>(GetProcessHeaps(256, heaps), 256);
  SIZE_T total = 0;
  for (DWORD i = 0; i < count; ++i) {
    if (!HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heaps[i], &entry)) {
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) total += entry.cbData;
    }
    HeapUnlock(heaps[i]);
  }
  return total;
}

// Open handles of the process. The system's count (GetProcessHandleCount) reads 0 under
// Wine, so the handle values are probed: they are multiples of 4, handed out lowest first.
DWORD OpenHandles() {
  DWORD count = 0;
  DWORD flags = 0;
  UINT_PTR missed = 0;
  for (UINT_PTR value = 4; missed < 4096; value += 4) {
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
      ++count;
      missed = 0;
    } else {
      ++missed;
    }
  }
  return count;
}

// Private bytes are the committed private regions: the system's own figure
// (PROCESS_MEMORY_COUNTERS_EX::PrivateUsage) reads 0 under Wine.
struct Sample {
  SIZE_T committed = 0;     // committed private regions
  SIZE_T heap = 0;          // heap blocks in use
  DWORD handles = 0;
  long hostReferences = 0;  // references to the stand-in host objects and the runner
  long liveStandins = 0;
  long moduleLocks = 0;
};

class World {
 public:
  World()
      : runner_(standins::StandinRunner::Create(3)), registration_(runner_), test_(L"memory-test"),
        pages_(L"memory-pages") {
    host_.options().SetText(L"LastReportPath", L"C:\\Reports\\Last");
    module_ = test_.path() + L"\\Checkout.kms";
    CloseHandle(CreateFileW(module_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  }

  // The host creates the engine and hands it its rack.
  void Attach() {
    CreateComObject<CKelTest>(nullptr, IID_KELTest, engine_.receive_void());
    engine_.query(IID_IObjectRackClient, &client_);
    engine_.query(IID_ISnapshotHelper, &snapshot_);
    client_->SetRack(host_.rack_unknown());
  }

  // A deliberate leak of 100 bytes per operation and a handle per 100, to show that the
  // benchmark sees one.
  void set_leak(bool leak) { leak_ = leak; }

  bool Call() {
    Leak();
    args_.Refill();
    Bstr module(module_);
    Bstr function(L"ComputeTotal");
    Bstr value;
    const HRESULT hr = engine_->CallFuncEx(module.get(), function.get(), 0, 0, args_.array.get(), value.receive());
    Forget();
    return Check("call", hr == S_OK, hr);
  }

  bool Run() {
    Leak();
    // Ready when the run starts, busy at its one poll, ready again for what comes next.
    runner_->state().status_script[1] = {std::wstring(L"READY"), std::wstring(L"BUSY"), std::wstring(L"READY")};
    runner_->state().status_script[3] = {std::wstring(L"LOGICAL_RUNNING"), std::wstring(L"END_OF_TEST")};
    Bstr path(test_.path());
    int result = 99;
    const HRESULT hr = engine_->RunTestEx(path.get(), 0, 0, nullptr, &result);
    Forget();
    return Check("run", hr == S_OK && result == 0, hr);
  }

  bool Page() {
    Leak();
    BSTR name = nullptr;
    BSTR kind = nullptr;
    const HRESULT hr = snapshot_->SaveSnapShot(pages_.path().c_str(), 0, 0, &name, 0, &kind, 0);
    const bool written = hr == S_OK && name && SysStringLen(name) > 0;
    if (written) DeleteFileW((pages_.path() + L"\\" + name).c_str());
    SysFreeString(name);
    SysFreeString(kind);
    Forget();
    return Check("page", written, hr);
  }

  Sample Measure() const {
    Sample s;
    s.committed = CommittedPrivateBytes();
    s.heap = HeapBytesInUse();
    s.handles = OpenHandles();
    const standins::StandinObject* objects[] = {&host_.rack(),    &host_.frame_rack(), &host_.file_locator(),
                                                &host_.options(), &host_.archeon(),    &host_.report(),
                                                runner_.get()};
    for (const standins::StandinObject* object : objects) s.hostReferences += object->ref_count();
    s.hostReferences -= static_cast<long>(registration_.created().size());  // the registration keeps its own
    s.liveStandins = standins::StandinObject::LiveObjects();
    s.moduleLocks = ModuleLockCount();
    return s;
  }

  // The host lets the engine go, as it does at the end of a test.
  void Release() {
    client_->SetRack(nullptr);
    snapshot_.reset();
    client_.reset();
    engine_.reset();
  }

 private:
  void Leak() {
    if (!leak_) return;
    leaked_.push_back(new char[100]);
    if (leaked_.size() % 100 == 0) CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }

  // Prints the first failure of each kind.
  bool Check(const char* op, bool good, HRESULT hr) {
    if (!good && reported_.insert(op).second) {
      ComPtr<IErrorInfo> info;
      Bstr description;
      if (GetErrorInfo(0, info.receive()) == S_OK && info) info->GetDescription(description.receive());
      std::printf("a %s failed: hr 0x%08lX %s\n", op, static_cast<unsigned long>(hr),
                  standins::Utf8(description.view()).c_str());
    }
    return good;
  }

  // The stand-ins' records of the calls: without this they would be all that grows.
  void Forget() {
    runner_->log().Clear();
    host_.rack().log().Clear();
    host_.frame_rack().log().Clear();
    host_.file_locator().log().Clear();
    host_.options().log().Clear();
    host_.archeon().log().Clear();
    host_.report().Clear();
  }

  standins::VirtualClock clock_;
  ComPtr<standins::StandinRunner> runner_;
  standins::RunnerClassRegistration registration_;
  standins::StandinHost host_;
  bench::TempFolder test_;
  bench::TempFolder pages_;
  std::wstring module_;
  bench::ScriptArguments args_;
  ComPtr<KELTest> engine_;
  ComPtr<IObjectRackClient> client_;
  ComPtr<ISnapshotHelper> snapshot_;
  std::set<std::string> reported_;
  bool leak_ = false;
  std::vector<char*> leaked_;
};

long long Kib(SIZE_T after, SIZE_T before) {
  return (static_cast<long long>(after) - static_cast<long long>(before)) / 1024;
}

void Print(const char* label, const Sample& s, const Sample& base) {
  std::printf("%-22s private %+6lld KiB, heap in use %+6lld KiB, handles %+ld, references %+ld, "
              "stand-ins alive %+ld, module locks %ld\n",
              label, Kib(s.committed, base.committed), Kib(s.heap, base.heap),
              static_cast<long>(s.handles) - static_cast<long>(base.handles), s.hostReferences - base.hostReferences,
              s.liveStandins - base.liveStandins, s.moduleLocks);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);  // each line as it comes, also into a pipe
  const double scale = argc > 1 ? std::max(0.001, atof(argv[1])) : 1.0;
  const bool leak = argc > 2 && std::string(argv[2]) == "leak";
  const auto count = [scale](int full) { return std::max(1, static_cast<int>(full * scale)); };
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  int failures = 0;
  bool grew = false;
  {
    World world;
    const Sample before = world.Measure();
    world.Attach();
    const auto repeat = [&](int times, const std::function<bool()>& op) {
      for (int i = 0; i < times; ++i) {
        if (!op()) ++failures;
      }
    };
    // Warm-up: everything that is made once (type information, the dictionary's class, the
    // data protection, the stand-ins' containers at their working size) is made here.
    repeat(200, [&] { return world.Call(); });
    repeat(50, [&] { return world.Run(); });
    repeat(50, [&] { return world.Page(); });
    const Sample base = world.Measure();
    std::printf("after the warm-up: private %zu KiB, heap in use %zu KiB, handles %lu, "
                "references %ld, stand-ins alive %ld, module locks %ld\n",
                static_cast<size_t>(base.committed / 1024), static_cast<size_t>(base.heap / 1024),
                static_cast<unsigned long>(base.handles), base.hostReferences, base.liveStandins, base.moduleLocks);

    world.set_leak(leak);
    const int calls = count(10000), runs = count(1000), pages = count(1000);
    const LONGLONG start = bench::Now();
    repeat(calls, [&] { return world.Call(); });
    const Sample afterCalls = world.Measure();
    repeat(runs, [&] { return world.Run(); });
    const Sample afterRuns = world.Measure();
    // Half the pages from the record of a run, half from that of a call.
    repeat(pages / 2, [&] { return world.Page(); });
    if (!world.Call()) ++failures;
    repeat(pages - pages / 2, [&] { return world.Page(); });
    const Sample afterPages = world.Measure();
    std::printf("%d calls, %d runs, %d pages in %.1f s (%d failed)\n", calls, runs, pages,
                bench::Ms(start, bench::Now()) / 1000, failures);
    Print("after the calls:", afterCalls, base);
    Print("after the runs:", afterRuns, base);
    Print("after the pages:", afterPages, base);
    grew = afterPages.committed > base.committed + 64 * 1024 || afterPages.handles != base.handles ||
           afterPages.hostReferences != base.hostReferences;

    world.Release();
    const Sample released = world.Measure();
    Print("engine released:", released, base);
    std::printf("released against before the engine: handles %+ld, references %+ld, stand-ins alive %+ld\n",
                static_cast<long>(released.handles) - static_cast<long>(before.handles),
                released.hostReferences - before.hostReferences, released.liveStandins - before.liveStandins);
    if (released.hostReferences != before.hostReferences || released.liveStandins != before.liveStandins) grew = true;
    // A second engine, so that what the first one's work left (the platform's caches of the
    // scripting runtime, the data protection and the like) is not taken for a leak of the
    // engine's life.
    world.Attach();
    repeat(100, [&] { return world.Call(); });
    repeat(10, [&] { return world.Run(); });
    repeat(10, [&] { return world.Page(); });
    world.Release();
    const Sample second = world.Measure();
    std::printf("a second engine, 120 operations, released: private %+lld KiB, heap in use %+lld KiB, handles %+ld, "
                "references %+ld against the first one's release\n",
                Kib(second.committed, released.committed), Kib(second.heap, released.heap),
                static_cast<long>(second.handles) - static_cast<long>(released.handles),
                second.hostReferences - released.hostReferences);
    if (second.handles != released.handles || second.hostReferences != released.hostReferences) grew = true;
    const HRESULT unload = DllCanUnloadNow();
    std::printf("DllCanUnloadNow: %s\n", unload == S_OK ? "S_OK" : "S_FALSE");
    if (unload != S_OK) grew = true;
  }
  CoUninitialize();
  std::printf("target (growth under 64 KiB, handles and references unchanged, unloadable): %s\n",
              grew || failures ? "NOT MET" : "met");
  return grew || failures ? 1 : 0;
}
