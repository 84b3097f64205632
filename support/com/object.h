#pragma once
// The module's small COM object layer: interface tables for QueryInterface, the plain and
// the aggregatable form of an object, and the class factory.
//
// An implementation class T derives from its interfaces, leaves the three IUnknown methods
// to this layer and provides
//   static const InterfaceEntryFor<T>* Interfaces();  // table ended by {nullptr, nullptr}
//   HRESULT FinalConstruct();                    // optional (ObjectRoot gives S_OK)
//   void FinalRelease();                         // optional (ObjectRoot does nothing)
// FinalRelease runs when the last reference has gone, first thing in the destructor of the
// wrapper around T (ComObject, ComAggObject), so before T's own destructor and while every
// member of T is intact: work that calls out of the object (and may see it taken and given
// back) belongs there, since the object still answers AddRef and Release then, and its count
// is held far from 0.
// The first table entry is the object's identity (its IUnknown).

#include <unknwn.h>
#include <windows.h>

#include <atomic>
#include <new>

#include "support/com/hresult.h"
#include "support/com/owners.h"
#include "support/module.h"

namespace pontis {

template <class C>
struct InterfaceEntryFor {
  const IID* iid;
  void* (*cast)(C* self);
};

template <class C, class I>
void* CastTo(C* self) {
  return static_cast<I*>(self);
}

// Entry for interface I of class C.
template <class C, class I>
constexpr InterfaceEntryFor<C> Entry(const IID& iid) {
  return InterfaceEntryFor<C>{&iid, &CastTo<C, I>};
}

template <class T>
struct TypeIdentity {
  using type = T;
};

// Finds riid in the table of class C (self may be of a class derived from C); the pointer
// handed out is AddRef'd through itself, so that an aggregated object counts on its outer
// object.
template <class C>
HRESULT QueryFromTable(const InterfaceEntryFor<C>* table, typename TypeIdentity<C>::type* self, REFIID riid,
                       void** out) noexcept {
  RETURN_IF_NULL_OUT(out);
  *out = nullptr;
  if (IsEqualIID(riid, IID_IUnknown)) {
    *out = table[0].cast(self);
  } else {
    for (const InterfaceEntryFor<C>* entry = table; entry->iid; ++entry) {
      if (IsEqualIID(riid, *entry->iid)) {
        *out = entry->cast(self);
        break;
      }
    }
  }
  if (!*out) return E_NOINTERFACE;
  static_cast<IUnknown*>(*out)->AddRef();
  return S_OK;
}

// The object's identity: the first interface of its table.
template <class C>
IUnknown* IdentityOf(const InterfaceEntryFor<C>* table, typename TypeIdentity<C>::type* self) noexcept {
  return static_cast<IUnknown*>(table[0].cast(self));
}

class ObjectRoot {
 public:
  HRESULT FinalConstruct() noexcept { return S_OK; }
  void FinalRelease() noexcept {}
};

// While an object is being destroyed, its count is held here, far from 0: its final release
// may call out (the report opener releases the runner) and see the object taken and given
// back (AddRef and Release from a callback), which must not destroy it a second time.
constexpr long kCountWhileDestroyed = 0x3FFFFFFF;

// Release of an object that owns its count: destroys it at 0, once.
template <class Object>
ULONG ReleaseAndDestroy(std::atomic<long>& refs, Object* object) noexcept {
  const long left = --refs;
  if (left == 0) {
    refs = kCountWhileDestroyed;
    delete object;
  }
  return static_cast<ULONG>(left);
}

// The plain form: owns its reference count; each live object locks the module.
template <class T>
class ComObject final : public T {
 public:
  ComObject() { LockModule(); }
  ~ComObject() {
    T::FinalRelease();
    UnlockModule();
  }

  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    return QueryFromTable(T::Interfaces(), static_cast<T*>(this), riid, out);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs_); }
  STDMETHODIMP_(ULONG) Release() override { return ReleaseAndDestroy(refs_, this); }

 private:
  std::atomic<long> refs_{0};
};

// The inner part of an aggregated object: its interfaces delegate IUnknown to the outer one.
template <class T>
class ComContained final : public T {
 public:
  explicit ComContained(IUnknown* outer) noexcept : outer_(outer) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override { return outer_->QueryInterface(riid, out); }
  STDMETHODIMP_(ULONG) AddRef() override { return outer_->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return outer_->Release(); }

  HRESULT InnerQueryInterface(REFIID riid, void** out) noexcept {
    return QueryFromTable(T::Interfaces(), static_cast<T*>(this), riid, out);
  }

 private:
  IUnknown* outer_;  // not counted: the outer object owns us
};

// The aggregatable form: a non-delegating IUnknown that owns the count, around the inner part.
template <class T>
class ComAggObject final : public IUnknown {
 public:
  explicit ComAggObject(IUnknown* outer) : contained_(outer) { LockModule(); }
  ~ComAggObject() {
    contained_.FinalRelease();
    UnlockModule();
  }

  HRESULT FinalConstruct() { return contained_.FinalConstruct(); }

  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    RETURN_IF_NULL_OUT(out);
    *out = nullptr;
    if (IsEqualIID(riid, IID_IUnknown)) {
      *out = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return contained_.InnerQueryInterface(riid, out);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs_); }
  STDMETHODIMP_(ULONG) Release() override { return ReleaseAndDestroy(refs_, this); }

 private:
  std::atomic<long> refs_{0};
  ComContained<T> contained_;
};

// Creates an object of class T in its plain form (outer null) or its aggregatable form
// and asks it for riid. On failure nothing is left alive.
template <class T>
HRESULT CreateComObject(IUnknown* outer, REFIID riid, void** out) noexcept {
  RETURN_IF_NULL_OUT(out);
  *out = nullptr;
  // Aggregation hands out the inner IUnknown only (the COM rule).
  RETURN_HR_IF(CLASS_E_NOAGGREGATION, outer && !IsEqualIID(riid, IID_IUnknown));
  return ComBoundary([&]() -> HRESULT {
    ComPtr<IUnknown> object;
    HRESULT hr = S_OK;
    if (outer) {
      auto* agg = new ComAggObject<T>(outer);
      object = ComPtr<IUnknown>(agg);
      hr = agg->FinalConstruct();
    } else {
      auto* plain = new ComObject<T>();
      object = ComPtr<IUnknown>(IdentityOf(T::Interfaces(), static_cast<T*>(plain)));
      hr = plain->FinalConstruct();
    }
    RETURN_IF_FAILED(hr);
    return object->QueryInterface(riid, out);
  });
}

// The standard class factory for class T. The class table keeps one reference to it for
// the life of the module; only references beyond that one keep the module loaded, as do
// server locks.
template <class T>
class ClassFactory final : public IClassFactory {
 public:
  static HRESULT Create(IClassFactory** out) noexcept {
    RETURN_IF_NULL_OUT(out);
    *out = new (std::nothrow) ClassFactory();
    return *out ? S_OK : E_OUTOFMEMORY;
  }

  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    RETURN_IF_NULL_OUT(out);
    *out = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) return E_NOINTERFACE;
    *out = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override {
    const long now = ++refs_;
    if (now == 2) LockModule();
    return static_cast<ULONG>(now);
  }
  STDMETHODIMP_(ULONG) Release() override {
    const long left = --refs_;
    if (left == 1) UnlockModule();
    if (left == 0) {
      refs_ = kCountWhileDestroyed;
      delete this;
    }
    return static_cast<ULONG>(left);
  }

  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    return CreateComObject<T>(outer, riid, out);
  }
  // An unlock without a lock before it changes nothing (module.h).
  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock) {
      LockServerCount();
    } else {
      UnlockServerCount();
    }
    return S_OK;
  }

 private:
  ClassFactory() = default;
  std::atomic<long> refs_{1};
};

}  // namespace pontis
