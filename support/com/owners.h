#pragma once
// Owners of COM resources: interface pointers, BSTRs, VARIANTs and SAFEARRAYs (move-only,
// but for ComPtr, whose copy adds a reference). One verb set everywhere:
//   get()     - the raw value; ownership stays with the owner.
//   reset(v)  - frees the current value and takes over v (no copy); ComPtr's reset() takes no
//               value and only releases: a pointer's reference is taken over by the verb that
//               says so, attach(p), while its constructor from a raw pointer copies (adds a
//               reference), as a BSTR owner's constructor from a text copies.
//   release() - gives the value up to the caller, who then owns it; the owner is left empty.
//   receive() - frees the current value and returns its address, for an out parameter
//               through which a callee hands over a value the owner then owns.

#include <objbase.h>
#include <oaidl.h>
#include <oleauto.h>
#include <unknwn.h>
#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

namespace pontis {

template <class T>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  // Copies p: the owner adds a reference of its own, and the caller keeps its own.
  explicit ComPtr(T* p) noexcept : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& other) noexcept : ComPtr(other.p_) {}
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~ComPtr() { reset(); }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  // Releases the reference held; the owner is left empty.
  void reset() noexcept { attach(nullptr); }
  // Releases the reference held and takes over the one p carries (no AddRef).
  void attach(T* p) noexcept {
    T* old = std::exchange(p_, p);
    if (old) old->Release();
  }
  // Hands the reference to the caller.
  [[nodiscard]] T* release() noexcept { return std::exchange(p_, nullptr); }
  T** receive() noexcept {
    reset();
    return &p_;
  }
  void** receive_void() noexcept { return reinterpret_cast<void**>(receive()); }

  // QueryInterface into another owner; the result owns its own reference.
  template <class U>
  HRESULT query(REFIID iid, ComPtr<U>* out) const noexcept {
    if (!p_) return E_POINTER;
    return p_->QueryInterface(iid, out->receive_void());
  }

  // Hands a new reference to an out parameter (null is allowed).
  template <class U>
  void copy_to(U** out) const noexcept {
    *out = p_;
    if (p_) p_->AddRef();
  }

 private:
  T* p_ = nullptr;
};

class Bstr {
 public:
  Bstr() noexcept = default;
  // Copies text; throws std::bad_alloc when the copy cannot be made.
  explicit Bstr(const wchar_t* text) : Bstr(std::wstring_view(text ? text : L"")) {}
  explicit Bstr(std::wstring_view text);
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  Bstr(Bstr&& other) noexcept : b_(std::exchange(other.b_, nullptr)) {}
  Bstr& operator=(Bstr&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~Bstr() { reset(); }

  // Takes over an existing BSTR (which may be null).
  static Bstr TakeOver(BSTR b) noexcept {
    Bstr result;
    result.b_ = b;
    return result;
  }

  BSTR get() const noexcept { return b_; }
  // The text; a null BSTR reads as empty.
  const wchar_t* c_str() const noexcept { return b_ ? b_ : L""; }
  std::wstring_view view() const noexcept { return {c_str(), length()}; }
  std::wstring str() const { return std::wstring(view()); }
  UINT length() const noexcept { return b_ ? SysStringLen(b_) : 0; }
  bool empty() const noexcept { return length() == 0; }

  void reset(BSTR b = nullptr) noexcept {
    BSTR old = std::exchange(b_, b);
    if (old) SysFreeString(old);
  }
  [[nodiscard]] BSTR release() noexcept { return std::exchange(b_, nullptr); }
  BSTR* receive() noexcept {
    reset();
    return &b_;
  }
  // Replaces the text with a copy of text; throws std::bad_alloc.
  void assign(std::wstring_view text);
  // A new BSTR copy for an out parameter; null when out of memory (and for a null value).
  BSTR copy() const noexcept { return b_ ? SysAllocStringLen(b_, SysStringLen(b_)) : nullptr; }

 private:
  BSTR b_ = nullptr;
};

// The text of a BSTR that the owner does not hold; a null BSTR reads as empty.
inline std::wstring_view BstrView(BSTR b) noexcept { return b ? std::wstring_view(b, SysStringLen(b)) : std::wstring_view(); }

class Variant {
 public:
  Variant() noexcept { VariantInit(&v_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  Variant(Variant&& other) noexcept : v_(other.v_) { VariantInit(&other.v_); }
  Variant& operator=(Variant&& other) noexcept {
    if (this != &other) {
      reset();
      v_ = other.v_;
      VariantInit(&other.v_);
    }
    return *this;
  }
  ~Variant() { reset(); }

  static Variant FromText(std::wstring_view text);  // VT_BSTR copy; throws std::bad_alloc
  static Variant FromLong(long value) noexcept;
  static Variant FromShort(short value) noexcept;
  static Variant FromBool(bool value) noexcept;

  const VARIANT* get() const noexcept { return &v_; }
  VARIANT* get() noexcept { return &v_; }
  VARTYPE type() const noexcept { return V_VT(&v_); }

  // Clears the current value and takes over v (bitwise; v is left VT_EMPTY).
  void reset(VARIANT* v) noexcept;
  void reset() noexcept { VariantClear(&v_); }
  // Moves the value to *out; the owner is left VT_EMPTY.
  void release(VARIANT* out) noexcept {
    *out = v_;
    VariantInit(&v_);
  }
  VARIANT* receive() noexcept {
    reset();
    return &v_;
  }

 private:
  VARIANT v_;
};

class SafeArray {
 public:
  SafeArray() noexcept = default;
  SafeArray(const SafeArray&) = delete;
  SafeArray& operator=(const SafeArray&) = delete;
  SafeArray(SafeArray&& other) noexcept : a_(std::exchange(other.a_, nullptr)) {}
  SafeArray& operator=(SafeArray&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~SafeArray() { reset(); }

  // A one-dimensional array of count VARIANTs (all VT_EMPTY), lower bound 0.
  static SafeArray OfVariants(ULONG count);

  SAFEARRAY* get() const noexcept { return a_; }
  void reset(SAFEARRAY* a = nullptr) noexcept {
    SAFEARRAY* old = std::exchange(a_, a);
    if (old) SafeArrayDestroy(old);
  }
  [[nodiscard]] SAFEARRAY* release() noexcept { return std::exchange(a_, nullptr); }
  SAFEARRAY** receive() noexcept {
    reset();
    return &a_;
  }

 private:
  SAFEARRAY* a_ = nullptr;
};

// A block of COM's task allocator that a callee handed out (a moniker's display name, for
// instance), freed with CoTaskMemFree.
template <class T>
class TaskMem {
 public:
  TaskMem() noexcept = default;
  TaskMem(const TaskMem&) = delete;
  TaskMem& operator=(const TaskMem&) = delete;
  TaskMem(TaskMem&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  TaskMem& operator=(TaskMem&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~TaskMem() { reset(); }

  T* get() const noexcept { return p_; }
  void reset(T* p = nullptr) noexcept {
    T* old = std::exchange(p_, p);
    if (old) CoTaskMemFree(old);
  }
  [[nodiscard]] T* release() noexcept { return std::exchange(p_, nullptr); }
  T** receive() noexcept {
    reset();
    return &p_;
  }

 private:
  T* p_ = nullptr;
};
using TaskMemText = TaskMem<OLECHAR>;

// Access to the elements of a one-dimensional SAFEARRAY of VARIANT for the lifetime of the
// object (SafeArrayAccessData / SafeArrayUnaccessData). The array itself is not owned.
class VariantArrayAccess {
 public:
  explicit VariantArrayAccess(SAFEARRAY* array) noexcept;
  VariantArrayAccess(const VariantArrayAccess&) = delete;
  VariantArrayAccess& operator=(const VariantArrayAccess&) = delete;
  ~VariantArrayAccess();

  // S_OK when the elements can be used; DISP_E_TYPEMISMATCH for an array that is not a
  // one-dimensional array of VARIANT. A null array is valid and empty.
  HRESULT status() const noexcept { return status_; }
  ULONG size() const noexcept { return size_; }
  VARIANT& operator[](ULONG i) const noexcept { return data_[i]; }

 private:
  SAFEARRAY* array_ = nullptr;
  VARIANT* data_ = nullptr;
  ULONG size_ = 0;
  HRESULT status_ = S_OK;
};

}  // namespace pontis
