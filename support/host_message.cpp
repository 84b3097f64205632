#include "support/host_message.h"

#include <oleauto.h>

#include <new>
#include <string_view>

#include "support/host_shell.h"
#include "support/unique_handle.h"

namespace pontis {
namespace {

constexpr wchar_t kFallbackCaption[] = L"Orvale";
constexpr wchar_t kInstallationDirName[] = L"Installation Dir";

// This folder sits below the module's COM owners, so it owns what it uses through the
// handle template.
template <class I>
struct InterfaceTraits {
  using Type = I*;
  static Type Empty() noexcept { return nullptr; }
  static bool IsValid(Type p) noexcept { return p != nullptr; }
  static void Free(Type p) noexcept { p->Release(); }
};
template <class I>
using Interface = UniqueHandle<InterfaceTraits<I>>;

struct BstrTraits {
  using Type = BSTR;
  static Type Empty() noexcept { return nullptr; }
  static bool IsValid(Type b) noexcept { return b != nullptr; }
  static void Free(Type b) noexcept { SysFreeString(b); }
};
using OwnedBstr = UniqueHandle<BstrTraits>;

struct VariantTraits {
  using Type = VARIANT;
  static Type Empty() noexcept {
    VARIANT v;
    VariantInit(&v);
    return v;
  }
  static bool IsValid(const Type& v) noexcept { return V_VT(&v) != VT_EMPTY; }
  static void Free(Type v) noexcept { VariantClear(&v); }
};

// A BSTR copy of text; throws std::bad_alloc.
OwnedBstr CopyText(std::wstring_view text) {
  OwnedBstr copy(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
  if (!copy) throw std::bad_alloc();
  return copy;
}

HRESULT CreateHostShell(Interface<IHostShell>* shell) noexcept {
  Interface<IClassFactory> factory;
  const HRESULT hr = CoGetClassObject(CLSID_HostShellService, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                      reinterpret_cast<void**>(factory.receive()));
  if (FAILED(hr)) return hr;
  return factory.get()->CreateInstance(nullptr, IID_IHostShell, reinterpret_cast<void**>(shell->receive()));
}

// Made on first use, destroyed when the module unloads. The module asks for the folder on
// its user-interface thread only, hence no lock.
std::wstring& InstallationDirCache() {
  static std::wstring cache;
  return cache;
}

}  // namespace

int ShowHostMessage(const std::wstring& text, UINT style, const wchar_t* caption) {
  Interface<IHostShell> shell;
  if (SUCCEEDED(CreateHostShell(&shell))) {
    try {
      const OwnedBstr bstrText = CopyText(text);
      const OwnedBstr bstrCaption = caption ? CopyText(caption) : OwnedBstr();
      long result = -1;
      // The two fixed integers belong to the service's contract; its HRESULT says nothing
      // the caller could use.
      shell.get()->ShellMessageBox(0, bstrText.get(), static_cast<long>(style), 0, -1, bstrCaption.get(), &result);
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
      Interface<IHostShell> shell;
      if (SUCCEEDED(CreateHostShell(&shell))) {
        const OwnedBstr name = CopyText(kInstallationDirName);
        UniqueHandle<VariantTraits> value;
        if (SUCCEEDED(shell.get()->GetShellValue(name.get(), value.receive())) && V_VT(&value.get()) == VT_BSTR) {
          const BSTR dir = V_BSTR(&value.get());
          if (dir) cache.assign(dir, SysStringLen(dir));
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
