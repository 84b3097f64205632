#include "support/host_message.h"

#include <new>

#include "support/com/owners.h"
#include "support/host_shell.h"
#include "support/trace.h"

namespace pontis {
namespace {

constexpr wchar_t kFallbackCaption[] = L"Orvale";
constexpr wchar_t kInstallationDirName[] = L"Installation Dir";

HRESULT CreateHostShell(ComPtr<IHostShell>* shell) noexcept {
  ComPtr<IClassFactory> factory;
  const HRESULT hr = CoGetClassObject(CLSID_HostShellService, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                      factory.receive_void());
  if (FAILED(hr)) return hr;
  return factory->CreateInstance(nullptr, IID_IHostShell, shell->receive_void());
}

// Made on first use, destroyed when the module unloads. The module asks for the folder on
// its user-interface thread only, hence no lock.
std::wstring& InstallationDirCache() {
  static std::wstring cache;
  return cache;
}

}  // namespace

int ShowHostMessage(const std::wstring& text, UINT style, const wchar_t* caption) {
  ComPtr<IHostShell> shell;
  if (SUCCEEDED(CreateHostShell(&shell))) {
    try {
      const Bstr bstrText(text);
      const Bstr bstrCaption = caption ? Bstr(caption) : Bstr();
      long result = -1;
      // The two fixed integers belong to the service's contract; its HRESULT says nothing
      // the caller could use.
      TraceCallWhen(
          CurrentTraceOn(), L"ShellMessageBox",
          [&] {
            return TraceList({L"0", TraceText(bstrText.get()), TraceNumber(static_cast<long>(style)), L"0", L"-1",
                              TraceText(bstrCaption.get())});
          },
          [&] {
            return shell->ShellMessageBox(0, bstrText.get(), static_cast<long>(style), 0, -1, bstrCaption.get(),
                                          &result);
          },
          [&] { return TraceNumber(result); });
      return static_cast<int>(result);
    } catch (const std::bad_alloc&) {
      // No memory for the texts: the system's box still can show the message.
    }
  }
  return MessageBoxW(nullptr, text.c_str(), caption ? caption : kFallbackCaption, style);
}

bool GetInstallationDir(std::wstring* folder) {
  if (!folder) return false;
  try {
    folder->clear();
    std::wstring& cache = InstallationDirCache();
    if (cache.empty()) {
      ComPtr<IHostShell> shell;
      if (SUCCEEDED(CreateHostShell(&shell))) {
        const Bstr name(kInstallationDirName);
        Variant value;
        const HRESULT hr = TraceCallWhen(
            CurrentTraceOn(), L"GetShellValue", [&] { return TraceText(name.get()); },
            [&] { return shell->GetShellValue(name.get(), value.receive()); },
            [&] { return TraceVariant(value.get()); });
        if (SUCCEEDED(hr) && value.type() == VT_BSTR) {
          cache.assign(BstrView(V_BSTR(value.get())));
        }
      }
    }
    *folder = cache;
    return !folder->empty();
  } catch (const std::bad_alloc&) {
    folder->clear();
    return false;
  }
}

void ForgetInstallationDir() noexcept { InstallationDirCache().clear(); }

}  // namespace pontis
