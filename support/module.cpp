#include "support/module.h"

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "support/com/hresult.h"
#include "support/com/owners.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace pontis {
namespace {

std::atomic<long> g_lockCount{0};
std::atomic<long> g_serverLocks{0};

struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const noexcept { return memcmp(&a, &b, sizeof(GUID)) < 0; }
};

// Type information is shared by every object of the module; objects live on apartment
// threads, but several apartments may load the module, so the cache is guarded.
std::mutex g_typeLock;
ITypeLib* g_typeLib = nullptr;
std::map<GUID, ITypeInfo*, GuidLess> g_typeInfos;

}  // namespace

HINSTANCE ModuleInstance() noexcept { return reinterpret_cast<HINSTANCE>(&__ImageBase); }

std::wstring ModuleFileName(HINSTANCE module) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::wstring();
    // A path that fills the buffer may have been cut: read it again into a larger one.
    if (n < buffer.size()) return std::wstring(buffer.data(), n);
    // No path is longer than the system's limit of 32,767 characters.
    if (buffer.size() > 0x8000) return std::wstring();
    buffer.resize(buffer.size() * 2);
  }
}

std::wstring ModuleFullPath() { return ModuleFileName(ModuleInstance()); }

std::wstring ModulePathForLoading() {
  std::wstring path = ModuleFullPath();
  if (path.size() < MAX_PATH) return path;
  const DWORD needed = GetShortPathNameW(path.c_str(), nullptr, 0);
  if (needed == 0) return path;
  std::wstring shortPath(needed, L'\0');
  const DWORD written = GetShortPathNameW(path.c_str(), &shortPath[0], needed);
  if (written == 0 || written >= needed) return path;
  shortPath.resize(written);
  return shortPath;
}

std::wstring ModulePathForIcons() {
  std::wstring path = ModuleFullPath();
  if (path.size() >= MAX_PATH) path.clear();
  return path;
}

void LockModule() noexcept { ++g_lockCount; }
void UnlockModule() noexcept { --g_lockCount; }
long ModuleLockCount() noexcept { return g_lockCount.load(); }

void LockServerCount() noexcept {
  ++g_serverLocks;
  LockModule();
}

void UnlockServerCount() noexcept {
  long locks = g_serverLocks.load();
  while (locks > 0) {
    if (g_serverLocks.compare_exchange_weak(locks, locks - 1)) {
      UnlockModule();
      return;
    }
  }
}

std::wstring LoadText(UINT id) {
  // With a zero buffer size LoadStringW hands out the read-only resource text itself,
  // so texts of any length load whole.
  const wchar_t* text = nullptr;
  int length = LoadStringW(ModuleInstance(), id, reinterpret_cast<LPWSTR>(&text), 0);
  if (length <= 0 || !text) return std::wstring();
  return std::wstring(text, static_cast<size_t>(length));
}

HRESULT GetModuleTypeLib(ITypeLib** typeLib) noexcept {
  RETURN_IF_NULL_OUT(typeLib);
  *typeLib = nullptr;
  return ComBoundary([&]() -> HRESULT {
    std::lock_guard<std::mutex> guard(g_typeLock);
    if (!g_typeLib) {
      const std::wstring path = ModulePathForLoading();
      RETURN_HR_IF(E_FAIL, path.empty());
      RETURN_IF_FAILED(LoadTypeLibEx(path.c_str(), REGKIND_NONE, &g_typeLib));
    }
    g_typeLib->AddRef();
    *typeLib = g_typeLib;
    return S_OK;
  });
}

HRESULT GetModuleTypeInfo(REFGUID guid, ITypeInfo** typeInfo) noexcept {
  RETURN_IF_NULL_OUT(typeInfo);
  *typeInfo = nullptr;
  ComPtr<ITypeLib> lib;
  RETURN_IF_FAILED(GetModuleTypeLib(lib.receive()));
  return ComBoundary([&]() -> HRESULT {
    std::lock_guard<std::mutex> guard(g_typeLock);
    auto found = g_typeInfos.find(guid);
    if (found == g_typeInfos.end()) {
      ComPtr<ITypeInfo> info;
      RETURN_IF_FAILED(lib->GetTypeInfoOfGuid(guid, info.receive()));
      found = g_typeInfos.emplace(guid, info.release()).first;
    }
    found->second->AddRef();
    *typeInfo = found->second;
    return S_OK;
  });
}

void ReleaseModuleTypeLib() noexcept {
  std::lock_guard<std::mutex> guard(g_typeLock);
  for (auto& entry : g_typeInfos) entry.second->Release();
  g_typeInfos.clear();
  if (g_typeLib) g_typeLib->Release();
  g_typeLib = nullptr;
}

}  // namespace pontis
